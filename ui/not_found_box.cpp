#include "ui/not_found_box.h"

#include <QDialog>
#include <QEventLoop>
#include <QMessageBox>

#include "common/message_format.h"
#include "protocol/commands.h"

namespace halvor {

namespace {
// The caption: with none of its own, the desktop would show the binary's
// lower-case name.
constexpr const char* kCaption = "Halvor";
constexpr const char* kObjectName = "DeviceNotFound";
}  // namespace

void ShowDeviceNotFound(QDialog* window) {
  // A box already up says the same: a further Connect that fails does not
  // stack another on it, it brings that one to the front.
  if (window) {
    for (auto* shown : window->findChildren<QMessageBox*>(QString::fromLatin1(kObjectName),
                                                          Qt::FindDirectChildrenOnly)) {
      if (!shown->isVisible()) continue;
      shown->raise();
      shown->activateWindow();
      return;
    }
  }
  // The window is the box's parent only so that the desktop keeps the box in
  // front of it; the box is not modal, and the window stays usable.
  QMessageBox box(QMessageBox::Critical, QString::fromLatin1(kCaption),
                  QString::fromStdString(DeviceNotFoundText(TargetVendorId, TargetProductId)),
                  QMessageBox::Ok, window);
  box.setObjectName(QString::fromLatin1(kObjectName));
  // A modal exec() would block the main window; a local loop keeps this
  // function waiting for the answer while everything else goes on.
  box.setWindowModality(Qt::NonModal);
  QEventLoop loop;
  QObject::connect(&box, &QMessageBox::finished, &loop, &QEventLoop::quit);
  if (window) QObject::connect(window, &QDialog::finished, &box, &QMessageBox::reject);
  box.show();
  loop.exec();
}

}  // namespace halvor
