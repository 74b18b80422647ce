#include "win/halvor_app.h"

#include <commctrl.h>

#include "win/halvor_dlg.h"

namespace halvor::win {

bool CHalvorApp::InitInstance(IHidBackend& backend, const CClock& clock, const std::string& hexFile,
                              const std::string& expectedSha256) {
  // The plain entry, without a class selection: the progress bar's class
  // (and, through the manifest, the version 6 controls) registered.
  InitCommonControls();
  CHalvorDlg dialog(instance_, backend, clock);
  dialog.set_expected_sha256(expectedSha256);
  dialog.set_start_file(hexFile);
  dialog.DoModal();
  return false;
}

}  // namespace halvor::win
