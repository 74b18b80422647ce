// The operator's work: Connect, Load Hex File, Program, the worker's replies
// and the device's removal. The session sequence itself (what is logged and
// which request follows which reply) lives in CSession; here it meets the
// buttons and the caption.
#include <QEventLoop>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "protocol/commands.h"
#include "protocol/session_texts.h"
#include "ui/halvor_dlg.h"
#include "ui/hex_folder.h"
#include "ui/not_found_box.h"
#include "ui/open_off_thread.h"

namespace halvor {

namespace {
constexpr const char* kNotConnected = "No device connected: Connect to the device first";
}  // namespace

void CHalvorDlg::OnConnect() {
  // Connect pressed again (or a notice) while the link is being opened: the
  // search under way is the one asked for.
  if (opening_) return;
  if (session_.connected()) {
    // A question about disconnecting is moot once disconnected (the device
    // has left meanwhile).
    if (disconnect_question_) disconnect_question_->reject();
    // A run that failed its verification and was looking for where the
    // device differs: what it knows so far.
    session_.StopSearch();
    session_.set_connected(false);
    engine_.StopWorker();
    if (engine_.IsLinkOpen()) engine_.CloseLink();
    run_in_progress_ = false;
    AppendLog(texts::kDisconnected);
    EnableWork(false);
    connect_->setText(QStringLiteral("Connect"));
    connect_->setEnabled(true);
    return;
  }

  // The worker must not meet the link while it is closed and reopened.
  bool had_worker = engine_.HasWorker();
  engine_.StopWorker();
  if (engine_.IsLinkOpen()) engine_.CloseLink();
  // Opening may take a while (a node that refuses for lack of rights is tried
  // again for about 1.5 s), so it runs off the window thread; the window
  // keeps painting and handling events, its buttons as they were.
  opening_ = true;
  bool opened = OpenLinkOffThread(engine_, TargetVendorId, TargetProductId);
  opening_ = false;
  if (closed_) {
    // The operator closed the window meanwhile: start nothing more.
    engine_.CloseLink();
    return;
  }
  if (!opened) {
    for (const std::string& line : engine_.link().Problems()) AppendLog(line);
    // A request still in progress runs out its attempts on the closed link
    // and ends in the no-response message, as if the worker had never
    // stopped.
    if (had_worker) engine_.StartWorker(this);
    HandleHeldNotes();
    ShowDeviceNotFound(this);
    return;
  }
  engine_.StartWorker(this);
  session_.RequestVersion();
  progress_timer_->start();
  SaveButtons();
  EnableWork(false);
  HandleHeldNotes();
}

void CHalvorDlg::OnConnectClicked() {
  if (!session_.connected() || !run_in_progress_) {
    OnConnect();
    return;
  }
  // Disconnecting in the middle of a run leaves a half-written device, as
  // closing the window would: asked first, in the same way.
  if (disconnect_question_) {
    disconnect_question_->raise();
    disconnect_question_->activateWindow();
    return;
  }
  if (!ConfirmDisconnect()) return;
  // The run went on while the question was up: it may have ended, or the
  // device may have left and the window disconnected already.
  if (!session_.connected()) return;
  if (run_in_progress_) AppendLog(session_.StoppedRunText());
  OnConnect();
}

bool CHalvorDlg::ConfirmDisconnect() {
  QMessageBox box(QMessageBox::Question, QStringLiteral("Disconnect"),
                  QStringLiteral("Programming is in progress. Disconnect?"),
                  QMessageBox::Yes | QMessageBox::No, this);
  box.setObjectName(QStringLiteral("ConfirmDisconnect"));
  // Not modal: the run goes on meanwhile, and its replies, the progress bar
  // and a removal notice are handled while the operator decides.
  box.setWindowModality(Qt::NonModal);
  QEventLoop loop;
  QObject::connect(&box, &QMessageBox::finished, &loop, &QEventLoop::quit);
  QObject::connect(this, &QDialog::finished, &box, &QMessageBox::reject);
  disconnect_question_ = &box;
  box.show();
  loop.exec();
  disconnect_question_ = nullptr;
  return box.result() == QMessageBox::Yes;
}

void CHalvorDlg::OnLoadHex() { LoadHexWith(chooser_); }

void CHalvorDlg::LoadHexWith(const FileChooser& choose) {
  SaveButtons();
  if (LoadAndLog(choose)) program_->setEnabled(true);
}

bool CHalvorDlg::LoadAndLog(const FileChooser& choose) {
  std::optional<std::string> chosen;
  bool loaded = engine_.LoadHex([&] { return chosen = choose(); });
  session_.LogLoad(loaded);
  if (loaded && chosen) RememberHexFolder(*chosen);
  return loaded;
}

void CHalvorDlg::LoadHexFile(const std::string& path) {
  // The worker reads the file during a run.
  if (run_in_progress_) return;
  FileChooser named = [path]() -> std::optional<std::string> { return path; };
  if (load_->isEnabled()) {
    LoadHexWith(named);
    return;
  }
  // Not connected yet (Load is disabled): the file is loaded and logged, and
  // Program stays disabled until the bootloader answers.
  LoadAndLog(named);
}

void CHalvorDlg::OnProgram() {
  // Nothing to program: say why, erase nothing, leave the buttons alone.
  if (!session_.CheckProgram()) return;
  // Program can be enabled with no device open: a removal notice that came
  // while the Load dialog was up disconnected, and the Load then enabled it.
  // No run starts then, so nothing may be left waiting for one to end.
  if (!session_.connected() || !engine_.IsLinkOpen()) {
    AppendLog(kNotConnected);
    return;
  }
  SaveButtons();
  EnableWork(false);
  run_in_progress_ = true;
  session_.StartErase();
}

void CHalvorDlg::OnLoaderResponse(uint32_t code, const std::vector<uint8_t>& data) {
  const SessionOutcome outcome = session_.OnLoaderResponse(code, data);
  if (outcome == SessionOutcome::Connected) {
    EnableWork(true);
    connect_->setText(QStringLiteral("Disconnect"));
  } else if (EndsRun(outcome)) {
    RestoreButtons();
    run_in_progress_ = false;
  }
  if (!session_.connected()) EnableWork(false);
}

void CHalvorDlg::OnLoaderNoResponse(uint32_t code) {
  // Silence while the session looks for where the device differs still ends
  // the run as a failed verification.
  const SessionOutcome outcome = session_.OnLoaderNoResponse(code);
  if (EndsRun(outcome)) {
    RestoreButtons();
    run_in_progress_ = false;
  }
  if (!session_.connected()) EnableWork(false);
}

void CHalvorDlg::OnDeviceChange(uint32_t event, uint32_t deviceType, const std::string& path) {
  // Whether the notice tells of the open device leaving is the session's
  // call. The window's answer is OnConnect: a connected window disconnects,
  // one still waiting for the bootloader closes the link and searches again.
  if (session_.OnDeviceChange(event, deviceType, path) == SessionOutcome::DeviceGone) OnConnect();
}

}  // namespace halvor
