#include "ui/halvor_dlg.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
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
#include <memory>

#include "common/message_format.h"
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
      backend_(backend),
      workflow_(backend, clock, *this, WorkerMode::Thread, this) {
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
  progress_timer_->setInterval(static_cast<int>(kProgressIntervalMs));
  connect(progress_timer_, &QTimer::timeout, this, [this] { workflow_.OnProgressTimer(); });

  // Removal notices come on whatever thread noticed them: the waker only
  // queues their handling on the window thread, which takes them there.
  backend_.SetRemovalWaker([this] {
    QMetaObject::invokeMethod(
        this, [this] { workflow_.OnRemovalNotice(); }, Qt::QueuedConnection);
  });

  chooser_ = [this] { return AskForFile(); };
  workflow_.OnInitDialog();
}

CHalvorDlg::~CHalvorDlg() {
  // The backend may outlive the window; once this returns, no waker call
  // can still reach it.
  backend_.SetRemovalWaker(nullptr);
  // A search still under way ends before the workflow, whose link it opens,
  // goes; what it queued for the window goes with the window. The workflow,
  // destroyed after this body, stops its worker before anything the worker
  // posts to can go away.
  if (search_.joinable()) search_.join();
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
  progress_->setRange(0, 1);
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

  connect(load_, &QPushButton::clicked, this, [this] { workflow_.OnLoadHex(); });
  connect(program_, &QPushButton::clicked, this, [this] { workflow_.OnProgram(); });
  connect(connect_, &QPushButton::clicked, this, [this] { workflow_.OnConnectClicked(); });
}

void CHalvorDlg::LoadHexFile(const std::string& path) {
  if (workflow_.LoadHexFile(path)) RememberHexFolder(path);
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
  workflow_.OnLoaderNotice({posted->message(), posted->wParam(), posted->data()});
}

// --- What the workflow shows -------------------------------------------------

QPushButton* CHalvorDlg::ButtonFor(uint32_t bit) const {
  switch (bit) {
    case BTN_LOAD:
      return load_;
    case BTN_PROGRAM:
      return program_;
    case BTN_CONNECT:
      return connect_;
    default:
      return nullptr;
  }
}

void CHalvorDlg::EnableButtons(uint32_t enabled) {
  for (uint32_t bit : {BTN_LOAD, BTN_PROGRAM, BTN_CONNECT})
    ButtonFor(bit)->setEnabled((enabled & bit) != 0);
}

void CHalvorDlg::FocusButton(uint32_t button) {
  if (QPushButton* pushed = ButtonFor(button)) pushed->setFocus(Qt::OtherFocusReason);
}

void CHalvorDlg::SetConnectCaption(const std::string& caption) {
  connect_->setText(QString::fromStdString(caption));
}

void CHalvorDlg::AppendLog(const std::string& line) {
  log_text_ += line;
  log_text_ += FormatMessage("\n");
  PushLogText();
}

void CHalvorDlg::ClearLog() {
  log_text_.clear();
  PushLogText();
}

void CHalvorDlg::PushLogText() {
  // The kept text breaks lines with CR LF; the control wants LF alone.
  QString shown = QString::fromUtf8(log_text_.data(), static_cast<qsizetype>(log_text_.size()));
  shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  if (shown.endsWith(QLatin1Char('\n'))) shown.chop(1);
  log_->setPlainText(shown);
  // The newest line is always in view, however long the log grows.
  log_->moveCursor(QTextCursor::End);
  log_->ensureCursorVisible();
  log_->verticalScrollBar()->setValue(log_->verticalScrollBar()->maximum());
}

void CHalvorDlg::SetProgressRange(uint32_t maximum) {
  progress_->setRange(0, static_cast<int>(maximum));
}

void CHalvorDlg::SetProgressPosition(uint32_t position) {
  progress_->setValue(static_cast<int>(position));
}

void CHalvorDlg::StartProgressTimer() { progress_timer_->start(); }

void CHalvorDlg::StopProgressTimer() { progress_timer_->stop(); }

void CHalvorDlg::EndWindow(bool accepted) {
  // No box of the window's outlives it.
  if (not_found_) not_found_->reject();
  done(accepted ? Accepted : Rejected);
}

// --- What the operator does --------------------------------------------------

QAction* CHalvorDlg::AddAboutEntry(QMenu* menu) {
  QAction* about = menu->addAction(QString::fromLatin1(kAboutEntry));
  about->setObjectName(QStringLiteral("IDM_ABOUTBOX"));
  return about;
}

void CHalvorDlg::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  QAction* about = AddAboutEntry(&menu);
  if (menu.exec(event->globalPos()) == about) workflow_.OnSysCommand(IDM_ABOUTBOX);
}

void CHalvorDlg::OnLogContextMenu(const QPoint& pos) {
  // The log's own entries (Copy, Select All), then the About entry.
  std::unique_ptr<QMenu> menu(log_->createStandardContextMenu(pos));
  menu->addSeparator();
  QAction* about = AddAboutEntry(menu.get());
  if (menu->exec(log_->viewport()->mapToGlobal(pos)) == about) workflow_.OnSysCommand(IDM_ABOUTBOX);
}

std::optional<std::string> CHalvorDlg::DroppableFile(const QMimeData* mime) const {
  // One local firmware file, as the file dialog's filters would offer it,
  // when the workflow takes one now.
  if (!workflow_.TakesFiles() || mime == nullptr || !mime->hasUrls()) return std::nullopt;
  const QList<QUrl> urls = mime->urls();
  if (urls.size() != 1 || !urls.first().isLocalFile()) return std::nullopt;
  const std::string path = QFile::encodeName(urls.first().toLocalFile()).toStdString();
  if (!IsFirmwareFileName(path)) return std::nullopt;
  return path;
}

// Looked at again on every move: a run may have started since the enter.
void CHalvorDlg::dragEnterEvent(QDragEnterEvent* event) { dragMoveEvent(event); }

void CHalvorDlg::dragMoveEvent(QDragMoveEvent* event) {
  if (DroppableFile(event->mimeData()))
    event->acceptProposedAction();
  else
    event->ignore();
}

void CHalvorDlg::dropEvent(QDropEvent* event) {
  std::optional<std::string> path = DroppableFile(event->mimeData());
  if (!path) {
    event->ignore();
    return;
  }
  event->acceptProposedAction();
  LoadHexFile(*path);
}

void CHalvorDlg::reject() { workflow_.OnCancel(); }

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
    workflow_.OnOK();
}

}  // namespace halvor
