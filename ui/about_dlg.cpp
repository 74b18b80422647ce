/*
 * Builds the fixed-size About box. Its size and control positions are given in dialog units and
 * turned into pixels by a CDialogUnits measured from the dialog font, and OK accepts the dialog.
 */
#include "ui/about_dlg.h"

#include <QLabel>
#include <QPushButton>

#include "ui/dialog_units.h"

namespace halvor {

CAboutDlg::CAboutDlg(const QIcon& icon, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
  setObjectName(QStringLiteral("IDD_ABOUTBOX"));
  setFont(DialogFont());
  setWindowTitle(QStringLiteral("About Quentar"));
  setWindowIcon(icon);
  // Made after setFont, so the units follow the dialog font rather than one inherited from the
  // parent.
  CDialogUnits du(font());
  setFixedSize(du.Size(235, 55));

  icon_label_ = new QLabel(this);
  icon_label_->setObjectName(QStringLiteral("IDI_MAIN_ICON"));
  QRect icon_rect = du.Rect(11, 17, 20, 20);
  icon_label_->setGeometry(icon_rect);
  // The pixmap is requested at the label's pixel size, so the icon fills its 20 by 20 unit box.
  icon_label_->setPixmap(icon.pixmap(icon_rect.size()));
  icon_label_->setAlignment(Qt::AlignLeft | Qt::AlignTop);

  version_label_ = new QLabel(QStringLiteral("Quentar Version 1.0"), this);
  version_label_->setObjectName(QStringLiteral("IDC_VERSION"));
  version_label_->setTextFormat(Qt::PlainText);
  version_label_->setGeometry(du.Rect(40, 10, 119, 8));

  ok_ = new QPushButton(QStringLiteral("OK"), this);
  ok_->setObjectName(QStringLiteral("IDOK"));
  ok_->setGeometry(du.Rect(178, 7, 50, 16));
  ok_->setDefault(true);
  connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
}

}  // namespace halvor
