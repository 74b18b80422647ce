// The window's boxes and searches for the workflow: the two questions, the
// device-not-found box, the file dialog, the About box and Connect's search
// off the window thread. None of them waits: each hands its answer to the
// workflow when it comes, and the window goes on meanwhile.
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <utility>

#include "ui/about_dlg.h"
#include "ui/halvor_dlg.h"
#include "ui/hex_folder.h"

namespace halvor {

namespace {

// The not-found box's caption: with none of its own, the desktop would show
// the binary's lower-case name.
constexpr const char* kNotFoundCaption = "Halvor";

size_t Slot(WorkflowQuestion which) { return which == WorkflowQuestion::ConfirmExit ? 0 : 1; }

const char* ObjectName(WorkflowQuestion which) {
  return which == WorkflowQuestion::ConfirmExit ? "ConfirmExit" : "ConfirmDisconnect";
}

// Up at once, raised where the desktop has a say.
void Raise(QWidget* box) {
  box->raise();
  box->activateWindow();
}

}  // namespace

void CHalvorDlg::Ask(WorkflowQuestion which, const QuestionText& question) {
  if (QMessageBox* up = questions_[Slot(which)]) {
    Raise(up);
    return;
  }
  auto* box = new QMessageBox(QMessageBox::Question, QString::fromStdString(question.caption),
                              QString::fromStdString(question.text),
                              QMessageBox::Yes | QMessageBox::No, this);
  box->setObjectName(QString::fromLatin1(ObjectName(which)));
  box->setDefaultButton(question.default_yes ? QMessageBox::Yes : QMessageBox::No);
  box->setEscapeButton(QMessageBox::No);
  // Window-modal where the window must take no input meanwhile; either way
  // the event loop goes on, and with it the run.
  box->setWindowModality(question.blocks_window ? Qt::WindowModal : Qt::NonModal);
  questions_[Slot(which)] = box;
  connect(box, &QMessageBox::finished, this, [this, which, box] {
    if (questions_[Slot(which)] != box) return;
    questions_[Slot(which)] = nullptr;
    const bool yes = box->clickedButton() == box->button(QMessageBox::Yes);
    box->deleteLater();
    workflow_.OnAnswer(which, yes);
  });
  box->show();
  Raise(box);
}

void CHalvorDlg::CloseQuestion(WorkflowQuestion which) {
  QMessageBox* box = std::exchange(questions_[Slot(which)], nullptr);
  if (box == nullptr) return;
  box->disconnect(this);
  box->close();
  box->deleteLater();
}

void CHalvorDlg::ShowDeviceNotFound(const std::string& text) {
  // A box already up says the same: a further Connect that fails does not
  // stack another on it, it brings that one to the front.
  if (not_found_) {
    Raise(not_found_);
    return;
  }
  // The window is the box's parent only so that the desktop keeps the box in
  // front of it, and so that the box goes when the window does; the box is
  // not modal, and the window stays usable.
  not_found_ = new QMessageBox(QMessageBox::Critical, QString::fromLatin1(kNotFoundCaption),
                               QString::fromStdString(text), QMessageBox::Ok, this);
  not_found_->setObjectName(QStringLiteral("DeviceNotFound"));
  not_found_->setWindowModality(Qt::NonModal);
  connect(not_found_, &QMessageBox::finished, this, [this] {
    not_found_->deleteLater();
    not_found_ = nullptr;
  });
  not_found_->show();
}

std::optional<std::string> CHalvorDlg::AskForFile() {
  // In the folder of the last file loaded; no file name preset. The hex
  // filter first, as it always was; the other formats the workflow takes
  // next.
  QString firmware;
  for (const std::string& extension : FirmwareExtensions())
    firmware += (firmware.isEmpty() ? "*" : " *") + QString::fromStdString(extension);
  QFileDialog dialog(
      this, QString(), LastHexFolder(),
      QStringLiteral("Hex File (*.hex);;Firmware (%1);;All Files (*)").arg(firmware));
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  // A name that does not exist comes back too, and then fails to load.
  dialog.setFileMode(QFileDialog::AnyFile);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return QFile::encodeName(dialog.selectedFiles().first()).toStdString();
}

void CHalvorDlg::ChooseFile() {
  // The dialog runs its own event loop, so notices and ticks are handled
  // while it is up; the main window takes no input meanwhile.
  std::optional<std::string> chosen = chooser_ ? chooser_() : std::nullopt;
  if (!chosen) {
    workflow_.OnFileChoiceCancelled();
    return;
  }
  if (workflow_.OnFileChosen(*chosen)) RememberHexFolder(*chosen);
}

void CHalvorDlg::SearchForDevice() {
  // The workflow searches once at a time; a search that has finished has
  // queued its answer, which came before this one was asked for.
  if (search_.joinable()) search_.join();
  search_ = std::thread([this] {
    const bool opened = workflow_.OpenDevice();
    // Queued: it runs on the window thread, after whatever the window had
    // queued before; dropped with the window should it close first.
    QMetaObject::invokeMethod(
        this,
        [this, opened] {
          if (search_.joinable()) search_.join();
          workflow_.OnDeviceSearched(opened);
        },
        Qt::QueuedConnection);
  });
}

void CHalvorDlg::ShowAboutBox() {
  CAboutDlg about(icon_, this);
  about.exec();
}

}  // namespace halvor
