#pragma once
#include <windows.h>

#include <string>

#include "common/clock.h"
#include "link/hid_backend.h"

namespace halvor::win {

// The application on Windows: its start-up runs the main window as a modal
// dialog and the program ends when that window closes.
class CHalvorApp {
 public:
  explicit CHalvorApp(HINSTANCE instance) : instance_(instance) {}

  // The common controls first, then the main window against `backend`, with
  // `hexFile` (when not empty) loaded as Load Hex File would. Returns false:
  // nothing is left to run once the window has closed.
  // `expectedSha256`: the released firmware's hash (--expect-sha256), "" for none.
  bool InitInstance(IHidBackend& backend, const CClock& clock, const std::string& hexFile,
                    const std::string& expectedSha256 = {});

 private:
  HINSTANCE instance_;
};

}  // namespace halvor::win
