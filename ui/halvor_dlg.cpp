#include "ui/halvor_dlg.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <climits>
#include <memory>

#include "common/message_format.h"
#include "ui/about_dlg.h"
#include "ui/dialog_units.h"
#include "ui/hex_folder.h"
#include "ui/loader_event.h"

namespace halvor {

namespace {

constexpr const char* kCaption = "Marivo Bootloader Application V1.2.1";
constexpr const char* kAboutEntry = "&About Quentar...";
constexpr const char* kIconResource = ":/halvor/halvor.png";

QIcon LoadMainIcon() {
  if (QFile::exists(QString::fromLatin1(kIconResource)))
    return QIcon(QString::fromLatin1(kIconResource));
  return QApplication::windowIcon();
}

QPushButton* MakeButton(const char* id, const char* text, const QRect& geometry, QWidget* parent) {
  auto* button = new QPushButton(QString::fromLatin1(text), parent);
  button->setObjectName(QString::fromLatin1(id));
  button->setGeometry(geometry);
  // Nothing is the default button: Enter away from the buttons is the OK
  // command, not a click.
  button->setAutoDefault(false);
  button->setDefault(false);
  return button;
}

}  // namespace

CHalvorDlg::CHalvorDlg(IHidBackend& backend, const CClock& clock, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      icon_(LoadMainIcon()),
      engine_(backend, clock),
      session_(engine_, *this),
      backend_(backend) {
  setObjectName(QStringLiteral("IDD_MAIN"));
  setFont(DialogFont());
  setWindowTitle(QString::fromLatin1(kCaption));
  setWindowIcon(icon_);
  // A firmware file dropped anywhere on the window loads as Load Hex File
  // would.
  setAcceptDrops(true);
  BuildControls();

  progress_timer_ = new QTimer(this);
  progress_timer_->setObjectName(QStringLiteral("PROGRESS_TIMER_ID"));
  progress_timer_->setInterval(kProgressIntervalMs);
  connect(progress_timer_, &QTimer::timeout, this, &CHalvorDlg::OnProgressTimer);

  // Removal notices come on whatever thread noticed them: the waker only
  // queues their handling on the window thread, which takes them there.
  backend_.SetRemovalWaker([this] {
    QMetaObject::invokeMethod(
        this, [this] { OnRemovalNotice(); }, Qt::QueuedConnection);
  });

  chooser_ = [this]() -> std::optional<std::string> {
    // In the folder of the last file loaded; no file name preset.
    // The hex filter first, as it always was; ELF files and S-records are
    // read too (a raw binary needs a base address, which only the command
    // line takes).
    QFileDialog dialog(this, QString(), LastHexFolder(),
                       QStringLiteral("Hex File (*.hex);;Firmware (*.hex *.elf *.srec *.s19 *.s28 "
                                      "*.s37);;All Files (*)"));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // A name that does not exist comes back too, and then fails to load.
    dialog.setFileMode(QFileDialog::AnyFile);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return QFile::encodeName(dialog.selectedFiles().first()).toStdString();
  };

  connect(this, &QDialog::finished, this, [this] { closed_ = true; });

  load_->setEnabled(false);
  program_->setEnabled(false);
  connect_->setEnabled(true);
  session_.set_connected(false);
  PushLogText();
}

// The engine, destroyed after this body, stops its worker before anything
// the worker posts to can go away.
CHalvorDlg::~CHalvorDlg() {
  // The backend may outlive the window; once this returns, no waker call
  // can still reach it.
  backend_.SetRemovalWaker(nullptr);
}

void CHalvorDlg::BuildControls() {
  CDialogUnits du(font());
  setFixedSize(du.Size(206, 127));

  // Created in tab order.
  load_ = MakeButton("IDC_LOAD_HEX", "Load Hex File", du.Rect(74, 7, 60, 14), this);
  program_ = MakeButton("IDC_PROGRAM", "Program", du.Rect(139, 7, 60, 14), this);

  progress_ = new QProgressBar(this);
  progress_->setObjectName(QStringLiteral("IDC_PROGRESS"));
  progress_->setGeometry(du.Rect(7, 24, 192, 8));
  progress_->setTextVisible(false);
  progress_->setRange(0, 100);
  progress_->setValue(0);

  log_ = new QPlainTextEdit(this);
  log_->setObjectName(QStringLiteral("IDC_LOG"));
  log_->setGeometry(du.Rect(7, 35, 192, 79));
  log_->setReadOnly(true);
  // Drops anywhere, the log included, go to the window, which loads a
  // dropped hex file; the log would take them as text to insert.
  log_->setAcceptDrops(false);
  log_->viewport()->setAcceptDrops(false);
  log_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  log_->setFocusPolicy(Qt::StrongFocus);
  log_->setTabChangesFocus(true);
  log_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  // Lines wrap at word boundaries; a word wider than the log (a long file
  // name) wraps where it must instead of running out of sight, since there
  // is no horizontal scrolling.
  log_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  // The log covers most of the window: its menu carries the About entry too.
  log_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(log_, &QWidget::customContextMenuRequested, this, &CHalvorDlg::OnLogContextMenu);
  log_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  log_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

  connect_ = MakeButton("IDC_CONNECT", "Connect", du.Rect(7, 7, 60, 14), this);

  setTabOrder(load_, program_);
  setTabOrder(program_, log_);
  setTabOrder(log_, connect_);

  connect(load_, &QPushButton::clicked, this, &CHalvorDlg::OnLoadHex);
  connect(program_, &QPushButton::clicked, this, &CHalvorDlg::OnProgram);
  connect(connect_, &QPushButton::clicked, this, &CHalvorDlg::OnConnectClicked);
}

void CHalvorDlg::Post(uint32_t message, uint32_t wParam, std::vector<uint8_t> replyData) {
  QCoreApplication::postEvent(this, new CLoaderEvent(message, wParam, std::move(replyData)));
}

void CHalvorDlg::customEvent(QEvent* event) {
  if (event->type() != CLoaderEvent::EventType()) {
    QDialog::customEvent(event);
    return;
  }
  auto* posted = static_cast<CLoaderEvent*>(event);
  LoaderNote note{posted->message(), posted->wParam(), posted->data()};
  // What the worker of an earlier Connect posted before it was stopped is
  // handled once Connect is over, as it would be had the open not let the
  // event loop run: the window's state does not change under Connect.
  if (opening_) {
    held_notes_.push_back(std::move(note));
    return;
  }
  OnNote(note);
}

void CHalvorDlg::OnNote(const LoaderNote& note) {
  if (note.message == WM_LOADER_RESPONSE)
    OnLoaderResponse(note.wParam, note.data);
  else if (note.message == WM_LOADER_NO_RESPONSE)
    OnLoaderNoResponse(note.wParam);
}

void CHalvorDlg::HandleHeldNotes() {
  std::vector<LoaderNote> held;
  held.swap(held_notes_);
  for (const LoaderNote& note : held) OnNote(note);
}

void CHalvorDlg::AppendLog(const std::string& text) {
  log_text_ += text;
  log_text_ += FormatMessage("\n");
  PushLogText();
}

void CHalvorDlg::ClearLog() {
  log_text_.clear();
  PushLogText();
}

void CHalvorDlg::PushLogText() {
  // The kept text breaks lines with CR LF; the control wants LF alone.
  QString shown =
      QString::fromLocal8Bit(log_text_.data(), static_cast<qsizetype>(log_text_.size()));
  shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  if (shown.endsWith(QLatin1Char('\n'))) shown.chop(1);
  log_->setPlainText(shown);
  // The newest line is always in view, however long the log grows.
  log_->moveCursor(QTextCursor::End);
  log_->ensureCursorVisible();
  log_->verticalScrollBar()->setValue(log_->verticalScrollBar()->maximum());
}

void CHalvorDlg::SaveButtons() {
  auto bit = [this](QPushButton* button, uint32_t mask) {
    if (button->isEnabled())
      SavedButtonMask |= mask;
    else
      SavedButtonMask &= ~mask;
  };
  bit(load_, BTN_LOAD);
  bit(program_, BTN_PROGRAM);
  bit(connect_, BTN_CONNECT);
}

void CHalvorDlg::RestoreButtons() {
  load_->setEnabled((SavedButtonMask & BTN_LOAD) != 0);
  program_->setEnabled((SavedButtonMask & BTN_PROGRAM) != 0);
  connect_->setEnabled((SavedButtonMask & BTN_CONNECT) != 0);
}

void CHalvorDlg::EnableWork(bool enable) {
  load_->setEnabled(enable);
  program_->setEnabled(enable);
}

void CHalvorDlg::OnProgressTimer() {
  uint32_t current = 0;
  uint32_t total = 0;
  engine_.GetProgress(current, total);
  // An empty range would turn the bar into a busy indicator; with nothing to
  // count it simply stays empty.
  int maximum = static_cast<int>(std::min<uint32_t>(total, INT_MAX));
  progress_->setRange(0, std::max(maximum, 1));
  progress_->setValue(static_cast<int>(std::min<uint32_t>(current, INT_MAX)));

  // Reads that keep failing count as the device's removal where no removal
  // notices come; the session decides, the window answers as to a notice.
  // While Connect opens the link, the link is Connect's alone.
  if (!opening_ && session_.CheckLink() == SessionOutcome::DeviceGone) OnConnect();
}

void CHalvorDlg::OnRemovalNotice() {
  // udev's "remove" (or the simulated device leaving) is a remove-complete
  // event for an interface. Taken in every case, so none is left for a later
  // wake-up to act on; while Connect opens the link, the link is closed and a
  // notice has nothing to act on (should the device being opened be the one
  // that left, its failing reads tell once the open is over).
  std::vector<std::string> removed = backend_.TakeRemovals();
  if (opening_) return;
  for (const std::string& path : removed)
    OnDeviceChange(kDeviceRemoveComplete, kDeviceTypeInterface, path);
}

QAction* CHalvorDlg::AddAboutEntry(QMenu* menu) {
  QAction* about = menu->addAction(QString::fromLatin1(kAboutEntry));
  about->setObjectName(QStringLiteral("IDM_ABOUTBOX"));
  return about;
}

void CHalvorDlg::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  QAction* about = AddAboutEntry(&menu);
  if (menu.exec(event->globalPos()) == about) OnAboutBox();
}

std::optional<std::string> CHalvorDlg::DroppableHexFile(const QMimeData* mime) const {
  // One local firmware file, as the file dialog's filters would offer it;
  // nothing while a run is in progress (the worker reads the file).
  if (run_in_progress_ || mime == nullptr || !mime->hasUrls()) return std::nullopt;
  const QList<QUrl> urls = mime->urls();
  if (urls.size() != 1 || !urls.first().isLocalFile()) return std::nullopt;
  const QString path = urls.first().toLocalFile();
  static const char* const kExtensions[] = {".hex", ".elf", ".srec", ".s19", ".s28", ".s37"};
  bool firmware = false;
  for (const char* extension : kExtensions)
    firmware = firmware || path.endsWith(QLatin1String(extension), Qt::CaseInsensitive);
  if (!firmware) return std::nullopt;
  return QFile::encodeName(path).toStdString();
}

void CHalvorDlg::dragEnterEvent(QDragEnterEvent* event) {
  if (DroppableHexFile(event->mimeData()))
    event->acceptProposedAction();
  else
    event->ignore();
}

void CHalvorDlg::dragMoveEvent(QDragMoveEvent* event) {
  // Looked at again on every move: a run may have started since the enter.
  if (DroppableHexFile(event->mimeData()))
    event->acceptProposedAction();
  else
    event->ignore();
}

void CHalvorDlg::dropEvent(QDropEvent* event) {
  std::optional<std::string> path = DroppableHexFile(event->mimeData());
  if (!path) {
    event->ignore();
    return;
  }
  event->acceptProposedAction();
  LoadHexFile(*path);
}

void CHalvorDlg::OnLogContextMenu(const QPoint& pos) {
  // The log's own entries (Copy, Select All), then the About entry.
  std::unique_ptr<QMenu> menu(log_->createStandardContextMenu(pos));
  menu->addSeparator();
  QAction* about = AddAboutEntry(menu.get());
  if (menu->exec(log_->viewport()->mapToGlobal(pos)) == about) OnAboutBox();
}

void CHalvorDlg::OnAboutBox() {
  CAboutDlg about(icon_, this);
  about.exec();
}

bool CHalvorDlg::ConfirmExit() {
  QMessageBox box(QMessageBox::Question, QStringLiteral("Exit"), QStringLiteral("Confirm Exit?"),
                  QMessageBox::Yes | QMessageBox::No, this);
  box.setObjectName(QStringLiteral("ConfirmExit"));
  return box.exec() == QMessageBox::Yes;
}

void CHalvorDlg::reject() {
  if (ConfirmExit()) QDialog::reject();
}

void CHalvorDlg::OnOK() {
  // Closing in the middle of a run would leave a half-written device.
  if (run_in_progress_) {
    if (ConfirmExit()) QDialog::reject();
    return;
  }
  accept();
}

void CHalvorDlg::keyPressEvent(QKeyEvent* event) {
  bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  if (!enter || (event->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) {
    QDialog::keyPressEvent(event);
    return;
  }
  // Enter on a button presses it; anywhere else it is the OK command.
  if (auto* button = qobject_cast<QPushButton*>(focusWidget()); button && button->isEnabled())
    button->click();
  else
    OnOK();
}

}  // namespace halvor
