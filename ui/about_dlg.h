#pragma once
#include <QDialog>
#include <QIcon>

class QLabel;
class QPushButton;

namespace halvor {

// The About box: the program's icon, its name and version, and OK.
class CAboutDlg : public QDialog {
  Q_OBJECT

 public:
  explicit CAboutDlg(const QIcon& icon, QWidget* parent = nullptr);

 private:
  QLabel* icon_label_;
  QLabel* version_label_;
  QPushButton* ok_;
};

}  // namespace halvor
