#include "app/halvor_app.h"

#include <QIcon>

#include "ui/halvor_dlg.h"

namespace halvor {

CHalvorApp::CHalvorApp(int& argc, char** argv) : QApplication(argc, argv) {
  setApplicationName(QStringLiteral("halvor"));
  setDesktopFileName(QStringLiteral("halvor"));
  setWindowIcon(QIcon(QStringLiteral(":/halvor/halvor.png")));
}

bool CHalvorApp::InitInstance(IHidBackend& backend, const CClock& clock, const std::string& hexFile,
                              const std::string& expectedSha256) {
  CHalvorDlg dialog(backend, clock);
  dialog.workflow().set_expected_sha256(expectedSha256);
  // The file named on the command line, loaded as Load Hex File would.
  if (!hexFile.empty()) dialog.LoadHexFile(hexFile);
  dialog.exec();
  return false;
}

}  // namespace halvor
