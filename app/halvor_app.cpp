#include "app/halvor_app.h"

#include <QIcon>

#include "ui/halvor_dlg.h"

namespace halvor {

CHalvorApp::CHalvorApp(int& argc, char** argv) : QApplication(argc, argv) {
  setApplicationName(QStringLiteral("halvor"));
  setDesktopFileName(QStringLiteral("halvor"));
  setWindowIcon(QIcon(QStringLiteral(":/halvor/halvor.png")));
}

bool CHalvorApp::InitInstance(IHidBackend& backend, const CClock& clock) {
  CHalvorDlg dialog(backend, clock);
  dialog.exec();
  return false;
}

}  // namespace halvor
