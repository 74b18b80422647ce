#include "win/halvor_app.h"

#include <commctrl.h>

#include "win/halvor_dlg.h"

namespace halvor::win {

bool CHalvorApp::InitInstance(IHidBackend& backend, const CClock& clock,
                              const std::string& hexFile) {
  // The plain entry, without a class selection: the progress bar's class
  // (and, through the manifest, the version 6 controls) registered.
  InitCommonControls();
  CHalvorDlg dialog(instance_, backend, clock);
  dialog.set_start_file(hexFile);
  dialog.DoModal();
  return false;
}

}  // namespace halvor::win
