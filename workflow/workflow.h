#pragma once
// The operator's workflow, once for every window: Connect and Disconnect,
// Load Hex File, Program, the worker's replies and silences, the device's
// removal, the saved button states, the progress tick, the exit question and
// the About command. It owns the engine and the session and sees its window
// only through IWorkflowView (workflow/workflow_view.h).
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "link/hid_backend.h"
#include "link/hid_link.h"
#include "protocol/loader_engine.h"
#include "protocol/session.h"
#include "workflow/workflow_view.h"

namespace halvor {

// How the engine's worker runs beside the window.
enum class WorkerMode {
  // A worker thread (the desktop windows): it posts its notices to the
  // INotifyWindow given to CWorkflow, on its own thread; the window queues
  // each to its window thread and hands it to OnLoaderNotice there, in
  // posting order.
  Thread,
  // No thread (the browser, where the device lives on the page's one
  // thread): the window calls Pump from its events and a short timer, and
  // the notices are handled inside it.
  Stepped,
};

// The firmware files Load Hex File offers and a drop takes: Intel HEX
// (.hex, .ihx), S-records (.srec, .s19, .s28, .s37) and ELF (.elf), by the
// end of the name, letter case ignored. (The content decides how a file is
// read; a raw binary needs a base address, which only the command line
// takes.)
const std::vector<std::string>& FirmwareExtensions();
bool IsFirmwareFileName(const std::string& name);

class CWorkflow : private ISessionView, private INotifyWindow {
 public:
  // `notify` is where the worker posts (WorkerMode::Thread); ignored, and
  // may be null, for WorkerMode::Stepped.
  CWorkflow(IHidBackend& backend, const CClock& clock, IWorkflowView& view, WorkerMode mode,
            INotifyWindow* notify);
  // Stops the worker; a view must have stopped calling OpenDevice first.
  ~CWorkflow() override;
  CWorkflow(const CWorkflow&) = delete;
  CWorkflow& operator=(const CWorkflow&) = delete;

  // --- What the window hands in; all on the window thread but OpenDevice.

  // Once the window's controls exist: Load and Program disabled, Connect
  // enabled and captioned "Connect", the log empty, the bar at 0.
  void OnInitDialog();

  // The Connect button (command 1012). Disconnecting in the middle of a run
  // asks first (ConfirmDisconnect, default No).
  void OnConnectClicked();
  // Connect or Disconnect as the removal of the open device does it, without
  // the question.
  void OnConnect();
  // Load Hex File (command 1000): asks the view for a file.
  void OnLoadHex();
  // The chooser's answer. True when the file was loaded.
  bool OnFileChosen(const std::string& path);
  // The chooser was cancelled: nothing changes, nothing is logged.
  void OnFileChoiceCancelled();
  // A file named on the command line or dropped on the window, loaded as
  // Load Hex File loads it, with the same lines; Program is enabled as Load
  // enables it once the bootloader has answered (before that, its answer
  // does). Refused while a run is in progress (the worker reads the file).
  // True when it was loaded.
  bool LoadHexFile(const std::string& path);
  // Whether a dropped firmware file would be taken now.
  bool TakesFiles() const { return !run_in_progress_ && !closed_; }
  // Program (command 1003).
  void OnProgram();
  // The released firmware's SHA-256 (the window's --expect-sha256, lower
  // case; "" for none): a Load of any other file is refused with a line in
  // the log, and so is a Program of a file that has changed since its Load.
  void set_expected_sha256(std::string hash) { expected_sha256_ = std::move(hash); }

  // A worker notice (WM_LOADER_RESPONSE or WM_LOADER_NO_RESPONSE) on the
  // window thread, in posting order.
  void OnLoaderNotice(const LoaderNote& note);
  void OnLoaderResponse(uint32_t code, const std::vector<uint8_t>& data);
  void OnLoaderNoResponse(uint32_t code);
  // A device-change notice (protocol/device_change.h).
  void OnDeviceChange(uint32_t event, uint32_t deviceType, const std::string& path);
  // The backend's removal waker fired: takes the removals it has and hands
  // each in as a remove-complete notice for an interface. (The front end
  // sets the waker to queue this call on its window thread, and clears it
  // before the workflow goes.)
  void OnRemovalNotice();

  // Connect's search (IWorkflowView::SearchForDevice): any thread, blocks.
  // Nothing else touches the link until OnDeviceSearched.
  bool OpenDevice();
  void OnDeviceSearched(bool opened);

  // The progress timer's tick.
  void OnProgressTimer();
  // A system-menu command: true when it was the About entry's (the command
  // masked with 0xFFF0 is IDM_ABOUTBOX), which opens the About box; any
  // other goes to the window's default handling.
  bool OnSysCommand(uint32_t command);
  void OnAboutBox();
  // Command 2 (Esc, the close box, the system menu's Close): "Confirm
  // Exit?"; Yes ends the window with the cancel result.
  void OnCancel();
  // The OK command (Enter where no button has the focus): ends the window,
  // except in the middle of a run, where it asks as Esc does.
  void OnOK();
  // A question's answer.
  void OnAnswer(WorkflowQuestion which, bool yes);

  // WorkerMode::Stepped: the removals, then the engine's steps for as long
  // as reports come in (up to `budgetMs` of the clock), each notice handled
  // at once. True when it stopped with reports perhaps still waiting, so the
  // window comes back at once instead of on its timer.
  bool Pump(uint32_t budgetMs);

  // --- State, for the views' own needs and for tests.
  uint32_t EnabledButtons() const { return enabled_; }
  uint32_t saved_button_mask() const { return SavedButtonMask; }
  void set_saved_button_mask(uint32_t mask) { SavedButtonMask = mask; }
  void SaveButtons();
  void RestoreButtons();
  bool connected() const { return session_.connected(); }
  // From Program until that run is verified, fails or goes unanswered.
  bool run_in_progress() const { return run_in_progress_; }
  // From Connect's search until OnDeviceSearched.
  bool opening() const { return opening_; }
  // The window has ended (EndWindow).
  bool closed() const { return closed_; }
  CLoaderEngine& engine() { return engine_; }
  const CLoaderEngine& engine() const { return engine_; }
  CSession& session() { return session_; }

  // The texts of the questions.
  static QuestionText QuestionFor(WorkflowQuestion which, bool abandonsWrite);

 private:
  // ISessionView: the session's lines go to the window's log.
  void AppendLog(const std::string& line) override { view_.AppendLog(line); }
  void ClearLog() override { view_.ClearLog(); }
  // INotifyWindow, for WorkerMode::Stepped.
  void Post(uint32_t message, uint32_t wParam, std::vector<uint8_t> replyData) override;

  void Enable(uint32_t buttons, bool on);
  void SetEnabled(uint32_t enabled);
  void EnableWork(bool on) { Enable(BTN_LOAD | BTN_PROGRAM, on); }
  void SetCaption(bool disconnect);
  void StartWorker();
  void StopWorker();
  bool WorkerRunning() const;
  bool LoadAndLog(const std::string& path);
  // "" when no firmware is pinned or the file's snapshot is it; else the
  // line that turns the file down.
  std::string PinnedFirmwareProblem();
  void EndRun();
  void Ask(WorkflowQuestion which, bool abandonsWrite);
  void End(bool accepted);
  // The progress bar shows the run's progress, or nothing.
  void ShowProgress(bool ofRun);
  void PushProgress();
  void HandleHeldNotes();

  IHidBackend& backend_;
  const CClock& clock_;
  IWorkflowView& view_;
  const WorkerMode mode_;
  INotifyWindow* notify_;
  CLoaderEngine engine_;
  CSession session_;

  uint32_t enabled_ = BTN_CONNECT;
  uint32_t SavedButtonMask = 0;
  bool run_in_progress_ = false;
  bool opening_ = false;
  bool closed_ = false;
  bool choosing_ = false;
  bool stepping_ = false;  // WorkerMode::Stepped: the engine is stepped
  bool restart_worker_ = false;
  // From Disconnect until a worker runs again: what the stopped worker
  // posted before it stopped is about a device the operator let go.
  bool drop_notices_ = false;
  bool progress_of_run_ = false;
  std::string expected_sha256_;
  bool asked_[2] = {false, false};
  std::optional<HidOpenResult> opened_;  // what the last OpenDevice found
  std::vector<LoaderNote> held_notes_;
  std::deque<LoaderNote> stepped_notes_;
};

}  // namespace halvor
