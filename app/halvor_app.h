#pragma once
#include <QApplication>
#include <string>

#include "common/clock.h"
#include "link/hid_backend.h"

namespace halvor {

// The application: its start-up runs the main window and the program ends
// when that window closes.
class CHalvorApp : public QApplication {
 public:
  CHalvorApp(int& argc, char** argv);

  // Runs the main window against `backend` until it closes, with `hexFile`
  // (when not empty) loaded first. Returns false: there is nothing left to
  // run afterwards.
  // `expectedSha256` (--expect-sha256): the only firmware a Load takes.
  bool InitInstance(IHidBackend& backend, const CClock& clock, const std::string& hexFile = {},
                    const std::string& expectedSha256 = {});
};

}  // namespace halvor
