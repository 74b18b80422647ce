#include "ui/not_found_box.h"

#include <QDialog>
#include <QEventLoop>
#include <QMessageBox>

#include "common/message_format.h"
#include "protocol/commands.h"

namespace halvor {

void ShowDeviceNotFound(QDialog* window) {
  // The window is the box's parent only so that the desktop keeps the box in
  // front of it; the box is not modal, and the window stays usable.
  QMessageBox box(QMessageBox::Critical, QString(),
                  QString::fromStdString(DeviceNotFoundText(TargetVendorId, TargetProductId)),
                  QMessageBox::Ok, window);
  box.setObjectName(QStringLiteral("DeviceNotFound"));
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
