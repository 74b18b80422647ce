#include "workflow/workflow.h"

#include <algorithm>
#include <cctype>
#include <climits>

#include "common/message_format.h"
#include "hex/expected_sha256.h"
#include "protocol/commands.h"
#include "protocol/device_change.h"
#include "protocol/session_texts.h"

namespace halvor {

namespace {

constexpr const char* kNotConnected = "No device connected: Connect to the device first";

size_t Index(WorkflowQuestion which) { return which == WorkflowQuestion::ConfirmExit ? 0 : 1; }

// Which of several bootloaders Connect opened, as the command line names a
// board: its node, its USB port and its serial number.
std::string ConnectedToText(const HidDeviceInfo& device) {
  std::string line = "Connected to " + device.path + " (port ";
  line += device.port.empty() ? "unknown" : device.port;
  if (!device.serial.empty()) line += ", serial " + device.serial;
  return line + ")";
}

}  // namespace

const std::vector<std::string>& FirmwareExtensions() {
  static const std::vector<std::string> extensions = {".hex", ".ihx", ".srec", ".s19",
                                                      ".s28", ".s37", ".elf"};
  return extensions;
}

bool IsFirmwareFileName(const std::string& name) {
  std::string lower = name;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return std::any_of(
      FirmwareExtensions().begin(), FirmwareExtensions().end(), [&](const std::string& extension) {
        return lower.size() > extension.size() &&
               lower.compare(lower.size() - extension.size(), extension.size(), extension) == 0;
      });
}

CWorkflow::CWorkflow(IHidBackend& backend, const CClock& clock, IWorkflowView& view,
                     WorkerMode mode, INotifyWindow* notify)
    : backend_(backend),
      clock_(clock),
      view_(view),
      mode_(mode),
      notify_(mode == WorkerMode::Thread ? notify : this),
      engine_(backend, clock),
      session_(engine_, *this) {
  if (mode_ == WorkerMode::Stepped) engine_.SetNotifyWindow(this);
}

CWorkflow::~CWorkflow() {
  engine_.StopWorker();
  engine_.SetNotifyWindow(nullptr);
}

QuestionText CWorkflow::QuestionFor(WorkflowQuestion which, bool abandonsWrite) {
  if (which == WorkflowQuestion::ConfirmExit) {
    // Closing in the middle of a run leaves a half-written device: Enter
    // must not do it by accident.
    return {"Exit", "Confirm Exit?", !abandonsWrite, true};
  }
  // Not blocking: the run goes on meanwhile, and its replies, the progress
  // bar and a removal notice are handled while the operator decides.
  return {"Disconnect", "Programming is in progress. Disconnect?", false, false};
}

void CWorkflow::OnInitDialog() {
  enabled_ = BTN_CONNECT;
  view_.EnableButtons(enabled_);
  SetCaption(false);
  session_.set_connected(false);
  view_.ClearLog();
  ShowProgress(false);
}

// --- Buttons ---------------------------------------------------------------

void CWorkflow::SetEnabled(uint32_t enabled) {
  if (enabled == enabled_) return;
  enabled_ = enabled;
  view_.EnableButtons(enabled_);
}

void CWorkflow::Enable(uint32_t buttons, bool on) {
  SetEnabled(on ? enabled_ | buttons : enabled_ & ~buttons);
}

void CWorkflow::SaveButtons() {
  for (uint32_t bit : {BTN_LOAD, BTN_PROGRAM, BTN_CONNECT}) {
    if (enabled_ & bit)
      SavedButtonMask |= bit;
    else
      SavedButtonMask &= ~bit;
  }
}

void CWorkflow::RestoreButtons() {
  SetEnabled(SavedButtonMask & (BTN_LOAD | BTN_PROGRAM | BTN_CONNECT));
}

void CWorkflow::SetCaption(bool disconnect) {
  view_.SetConnectCaption(disconnect ? "Disconnect" : "Connect");
}

// --- The worker ------------------------------------------------------------

void CWorkflow::StartWorker() {
  drop_notices_ = false;
  if (mode_ == WorkerMode::Stepped) {
    stepping_ = true;
    return;
  }
  engine_.StartWorker(notify_);
}

void CWorkflow::StopWorker() {
  if (mode_ == WorkerMode::Stepped) {
    // What a stopped worker would have posted and not yet been handled has
    // nothing left to tell.
    stepping_ = false;
    stepped_notes_.clear();
    return;
  }
  engine_.StopWorker();
}

bool CWorkflow::WorkerRunning() const {
  return mode_ == WorkerMode::Stepped ? stepping_ : engine_.HasWorker();
}

void CWorkflow::Post(uint32_t message, uint32_t wParam, std::vector<uint8_t> replyData) {
  stepped_notes_.push_back({message, wParam, std::move(replyData)});
}

bool CWorkflow::Pump(uint32_t budgetMs) {
  if (closed_) return false;
  OnRemovalNotice();
  const uint32_t start = clock_.NowMs();
  bool more = false;
  while (stepping_) {
    const bool got = engine_.Step();
    while (!stepped_notes_.empty()) {
      LoaderNote note = std::move(stepped_notes_.front());
      stepped_notes_.pop_front();
      OnLoaderNotice(note);
    }
    if (!got) break;
    if (clock_.NowMs() - start >= budgetMs) {
      more = true;
      break;
    }
  }
  return more;
}

// --- Connect and Disconnect ------------------------------------------------

void CWorkflow::OnConnectClicked() {
  if (closed_) return;
  if (!session_.connected() || !run_in_progress_) {
    OnConnect();
    return;
  }
  // Disconnecting in the middle of a run leaves a half-written device, as
  // closing the window would: asked first.
  Ask(WorkflowQuestion::ConfirmDisconnect, true);
}

void CWorkflow::OnConnect() {
  // Connect pressed again (or a notice) while the device is searched for:
  // the search under way is the one asked for.
  if (opening_ || closed_) return;
  if (session_.connected()) {
    // A question about disconnecting is moot once disconnected (the device
    // has left meanwhile).
    if (asked_[Index(WorkflowQuestion::ConfirmDisconnect)]) {
      asked_[Index(WorkflowQuestion::ConfirmDisconnect)] = false;
      view_.CloseQuestion(WorkflowQuestion::ConfirmDisconnect);
    }
    // A run that failed its verification and was looking for where the
    // device differs: what it knows so far.
    session_.StopSearch();
    session_.set_connected(false);
    // Stopped before anything is logged: a request still in progress
    // reports nothing more once the operator has let the device go, and
    // what it posted before it stopped is dropped unheard.
    StopWorker();
    drop_notices_ = true;
    if (engine_.IsLinkOpen()) engine_.CloseLink();
    run_in_progress_ = false;
    view_.AppendLog(texts::kDisconnected);
    EnableWork(false);
    SetCaption(false);
    Enable(BTN_CONNECT, true);
    return;
  }

  // The worker must not meet the link while it is closed and opened again;
  // should the search find nothing, a request still in progress runs out its
  // attempts on the closed link and ends in the no-response line, as if the
  // worker had never stopped.
  restart_worker_ = WorkerRunning();
  StopWorker();
  if (engine_.IsLinkOpen()) engine_.CloseLink();
  opening_ = true;
  opened_.reset();
  view_.SearchForDevice();
}

bool CWorkflow::OpenDevice() {
  HidOpenResult result = engine_.OpenLink(TargetVendorId, TargetProductId, HidChoice{});
  const bool opened = result.status == HidOpenStatus::Opened;
  opened_ = std::move(result);
  return opened;
}

void CWorkflow::OnDeviceSearched(bool opened) {
  if (!opening_) return;
  opening_ = false;
  if (closed_) {
    // The window ended meanwhile: start nothing more.
    engine_.CloseLink();
    return;
  }
  if (!opened) {
    if (restart_worker_) StartWorker();
    // What the worker of an earlier Connect posted before it was stopped is
    // handled now, as it would be had the search not let the window's
    // events run: nothing changed under Connect.
    HandleHeldNotes();
    // A device that is there but may not be opened: why, and how to grant
    // access, starts the log, so that it is what the operator reads once the
    // box is closed (a repeated Connect does not pile the lines up).
    const std::vector<std::string> problems = engine_.link().Problems();
    if (!problems.empty()) {
      view_.ClearLog();
      for (const std::string& line : problems) view_.AppendLog(line);
    }
    view_.ShowDeviceNotFound(DeviceNotFoundText(TargetVendorId, TargetProductId));
    return;
  }
  StartWorker();
  // Polling for the bootloader is no work the bar has to show.
  ShowProgress(false);
  session_.RequestVersion();
  view_.StartProgressTimer();
  SaveButtons();
  EnableWork(false);
  HandleHeldNotes();
}

void CWorkflow::HandleHeldNotes() {
  std::vector<LoaderNote> held;
  held.swap(held_notes_);
  for (const LoaderNote& note : held) OnLoaderNotice(note);
}

// --- Load Hex File ---------------------------------------------------------

void CWorkflow::OnLoadHex() {
  // As a disabled button sends no command; the worker reads the file during
  // a run.
  if (closed_ || !(enabled_ & BTN_LOAD) || run_in_progress_ || choosing_) return;
  choosing_ = true;
  view_.ChooseFile();
}

bool CWorkflow::OnFileChosen(const std::string& path) {
  if (!choosing_) return false;
  choosing_ = false;
  if (closed_ || run_in_progress_) return false;
  SaveButtons();
  if (!LoadAndLog(path)) return false;
  Enable(BTN_PROGRAM, true);
  return true;
}

void CWorkflow::OnFileChoiceCancelled() { choosing_ = false; }

bool CWorkflow::LoadHexFile(const std::string& path) {
  if (!TakesFiles()) return false;
  if (!(enabled_ & BTN_LOAD)) {
    // Not connected yet (Load is disabled): the file is loaded and logged,
    // and Program stays disabled until the bootloader answers.
    return LoadAndLog(path);
  }
  SaveButtons();
  if (!LoadAndLog(path)) return false;
  Enable(BTN_PROGRAM, true);
  return true;
}

bool CWorkflow::LoadAndLog(const std::string& path) {
  // A new file: what the bar showed was another file's run.
  ShowProgress(false);
  const bool loaded = engine_.LoadHexPath(path);
  if (loaded) {
    if (std::string wrong = PinnedFirmwareProblem(); !wrong.empty()) {
      // Not the released image: not loaded at all, so that no Program can
      // send it, and the log says which file and both hashes.
      engine_.hex().Close();
      session_.LogLoad(false);
      view_.AppendLog(wrong);
      return false;
    }
  }
  session_.LogLoad(loaded);
  return loaded;
}

std::string CWorkflow::PinnedFirmwareProblem() {
  if (expected_sha256_.empty()) return "";
  const CHexSource& hex = engine_.hex();
  const std::string actual = hex.Snapshot()->Sha256Hex();
  if (actual == expected_sha256_) return "";
  return Sha256MismatchText(hex.FileName(), actual, expected_sha256_);
}

// --- Program ---------------------------------------------------------------

void CWorkflow::OnProgram() {
  if (closed_ || !(enabled_ & BTN_PROGRAM) || run_in_progress_) return;
  ShowProgress(false);
  // Nothing to program: say why, erase nothing, leave the buttons alone.
  if (!session_.CheckProgram()) return;
  // The file is read again for the run: one rebuilt since its Load into
  // something other than the released image is not sent either.
  if (std::string wrong = PinnedFirmwareProblem(); !wrong.empty()) {
    view_.AppendLog(wrong);
    return;
  }
  // Program can be enabled with no device open: a removal notice that came
  // while the file was chosen disconnected, and the Load then enabled it.
  // No run starts then, so nothing may be left waiting for one to end.
  if (!session_.connected() || !engine_.IsLinkOpen()) {
    view_.AppendLog(kNotConnected);
    return;
  }
  SaveButtons();
  EnableWork(false);
  run_in_progress_ = true;
  session_.StartErase();
  ShowProgress(true);
}

// --- The worker's notices and the device's removal -------------------------

void CWorkflow::OnLoaderNotice(const LoaderNote& note) {
  if (closed_ || drop_notices_) return;
  // While the device is searched for, the link is Connect's alone: what an
  // earlier worker posted waits until the search is over.
  if (opening_) {
    held_notes_.push_back(note);
    return;
  }
  if (note.message == WM_LOADER_RESPONSE)
    OnLoaderResponse(note.wParam, note.data);
  else if (note.message == WM_LOADER_NO_RESPONSE)
    OnLoaderNoResponse(note.wParam);
}

void CWorkflow::OnLoaderResponse(uint32_t code, const std::vector<uint8_t>& data) {
  const bool was_connected = session_.connected();
  const SessionOutcome outcome = session_.OnLoaderResponse(code, data);
  if (outcome == SessionOutcome::Connected) {
    EnableWork(true);
    SetCaption(true);
    // With several bootloaders attached, which one this is.
    if (!was_connected && opened_ && opened_->matches.size() > 1)
      view_.AppendLog(ConnectedToText(opened_->device));
  } else if (EndsRun(outcome)) {
    RestoreButtons();
    EndRun();
  }
  if (!session_.connected()) EnableWork(false);
}

void CWorkflow::OnLoaderNoResponse(uint32_t code) {
  // Silence while the session looks for where the device differs still ends
  // the run as a failed verification.
  const SessionOutcome outcome = session_.OnLoaderNoResponse(code);
  if (EndsRun(outcome)) {
    RestoreButtons();
    EndRun();
  }
  if (!session_.connected()) EnableWork(false);
}

void CWorkflow::EndRun() {
  const bool was_running = run_in_progress_;
  run_in_progress_ = false;
  // The operator's Program button has the focus back, as before the run.
  if (was_running && (enabled_ & BTN_PROGRAM)) view_.FocusButton(BTN_PROGRAM);
}

void CWorkflow::OnDeviceChange(uint32_t event, uint32_t deviceType, const std::string& path) {
  if (closed_) return;
  // Whether the notice tells of the open device leaving is the session's
  // call. The answer is OnConnect: a connected window disconnects, one still
  // waiting for the bootloader closes the link and searches again.
  if (session_.OnDeviceChange(event, deviceType, path) == SessionOutcome::DeviceGone) OnConnect();
}

void CWorkflow::OnRemovalNotice() {
  // Taken in every case, so none is left for a later wake-up to act on.
  // While the device is searched for the link is closed, and a notice has
  // nothing to act on (should the device being opened be the one that left,
  // its failing reads tell once the search is over).
  const std::vector<std::string> removed = backend_.TakeRemovals();
  if (opening_ || closed_) return;
  for (const std::string& path : removed)
    OnDeviceChange(kDeviceRemoveComplete, kDeviceTypeInterface, path);
}

// --- The progress timer ----------------------------------------------------

void CWorkflow::ShowProgress(bool ofRun) {
  progress_of_run_ = ofRun;
  PushProgress();
}

void CWorkflow::PushProgress() {
  uint32_t current = 0;
  uint32_t total = 0;
  if (progress_of_run_) engine_.GetProgress(current, total);
  // The whole 32-bit count as the range (no cut to 16 bits), kept to what a
  // signed 32-bit range takes; an empty range would turn a bar into a busy
  // indicator, so with nothing to count it is 0 of 1.
  const uint32_t maximum = std::clamp<uint32_t>(total, 1, INT_MAX);
  view_.SetProgressRange(maximum);
  view_.SetProgressPosition(std::min(current, maximum));
}

void CWorkflow::OnProgressTimer() {
  if (closed_) return;
  PushProgress();
  // Reads that keep failing count as the device's removal where no removal
  // notices come; the session decides, the answer is as to a notice. While
  // the device is searched for, the link is Connect's alone.
  if (!opening_ && session_.CheckLink() == SessionOutcome::DeviceGone) OnConnect();
}

// --- The window: About, exit -----------------------------------------------

bool CWorkflow::OnSysCommand(uint32_t command) {
  if ((command & 0xFFF0) != IDM_ABOUTBOX) return false;
  OnAboutBox();
  return true;
}

void CWorkflow::OnAboutBox() {
  if (!closed_) view_.ShowAboutBox();
}

void CWorkflow::OnCancel() {
  if (!closed_) Ask(WorkflowQuestion::ConfirmExit, run_in_progress_);
}

void CWorkflow::OnOK() {
  if (closed_) return;
  // Closing in the middle of a run would leave a half-written device.
  if (run_in_progress_) {
    Ask(WorkflowQuestion::ConfirmExit, true);
    return;
  }
  End(true);
}

void CWorkflow::Ask(WorkflowQuestion which, bool abandonsWrite) {
  asked_[Index(which)] = true;
  view_.Ask(which, QuestionFor(which, abandonsWrite));
}

void CWorkflow::OnAnswer(WorkflowQuestion which, bool yes) {
  if (!asked_[Index(which)] || closed_) return;
  asked_[Index(which)] = false;
  if (!yes) return;
  if (which == WorkflowQuestion::ConfirmExit) {
    End(false);
    return;
  }
  // The run went on while the question was up: it may have ended, or the
  // device may have left and the window disconnected already.
  if (!session_.connected()) return;
  if (run_in_progress_) view_.AppendLog(session_.StoppedRunText());
  OnConnect();
}

void CWorkflow::End(bool accepted) {
  closed_ = true;
  for (WorkflowQuestion which :
       {WorkflowQuestion::ConfirmExit, WorkflowQuestion::ConfirmDisconnect}) {
    if (!asked_[Index(which)]) continue;
    asked_[Index(which)] = false;
    view_.CloseQuestion(which);
  }
  view_.StopProgressTimer();
  // The worker goes with the window: the device hears nothing more. A search
  // still under way closes the link when it is over.
  StopWorker();
  if (!opening_ && engine_.IsLinkOpen()) engine_.CloseLink();
  view_.EndWindow(accepted);
}

}  // namespace halvor
