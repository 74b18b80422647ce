// The operator's work: Connect, Load Hex File, Program, the worker's replies
// and the device's removal. The session sequence itself (what is logged and
// which request follows which reply) lives in CSession; here it meets the
// buttons and the caption.
#include <QPushButton>
#include <QTimer>

#include "protocol/commands.h"
#include "ui/halvor_dlg.h"
#include "ui/hex_folder.h"
#include "ui/not_found_box.h"
#include "ui/open_off_thread.h"

namespace halvor {

void CHalvorDlg::OnConnect() {
  // Connect pressed again (or a notice) while the link is being opened: the
  // search under way is the one asked for.
  if (opening_) return;
  if (session_.connected()) {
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
