#pragma once
// What the operator's workflow (workflow/workflow.h) needs of a window: the
// three buttons, the Connect caption, the log, the progress bar, two
// questions, the device-not-found box, the file chooser, the progress timer,
// the About box and the window's end. Every window (the Qt dialog, the
// Win32 dialog, the page) implements it, and none of them decides anything:
// they draw what they are told and hand the workflow the operator's clicks,
// the timer's ticks, the answers and the worker's notices.
//
// Threads. Every call below comes on the window thread, from inside one of
// CWorkflow's handlers. A view may call the workflow back from inside a call
// (a message box or a file dialog that runs its own message loop and
// answers before it returns) or later from its event loop; the workflow
// makes these calls last in a handler, so both work. Text is UTF-8.
#include <cstdint>
#include <string>

namespace halvor {

// SavedButtonMask's bits, and the bits of every button set the workflow
// hands a view. The one place they are written down: the page's script
// gets them from the core.
inline constexpr uint32_t BTN_LOAD = 0x02;
inline constexpr uint32_t BTN_PROGRAM = 0x04;
inline constexpr uint32_t BTN_CONNECT = 0x20;

// The progress timer: PROGRESS_TIMER_ID, every kProgressIntervalMs.
inline constexpr uint32_t PROGRESS_TIMER_ID = 2;
inline constexpr uint32_t kProgressIntervalMs = 300;

// The About entry's command (system menu, or a context menu where a window
// has no system menu of its own).
inline constexpr uint32_t IDM_ABOUTBOX = 0x0010;

// The workflow's two questions. Each is up at most once at a time.
enum class WorkflowQuestion {
  ConfirmExit,        // "Confirm Exit?", caption "Exit"
  ConfirmDisconnect,  // "Programming is in progress. Disconnect?", caption "Disconnect"
};

struct QuestionText {
  std::string caption;
  std::string text;
  // The button that Enter (or the box's own default) answers: false for No.
  // A question that would abandon a write in progress defaults to No.
  bool default_yes = true;
  // True: the main window takes no input while the question is up (the
  // exit question). False: it stays usable (the disconnect question). In
  // both cases the window thread goes on handling ticks, notices and
  // replies meanwhile: a transfer in progress continues.
  bool blocks_window = true;
};

class IWorkflowView {
 public:
  virtual ~IWorkflowView() = default;

  // Enables exactly the buttons whose bits are in `enabled` (BTN_*) and
  // disables the other ones. Called with the whole set each time.
  virtual void EnableButtons(uint32_t enabled) = 0;
  // Gives `button` (one BTN_* bit) the keyboard focus: after a Program run
  // the button that started it has the focus back, though it was disabled
  // meanwhile.
  virtual void FocusButton(uint32_t button) = 0;
  // "Connect" or "Disconnect", exactly as given.
  virtual void SetConnectCaption(const std::string& caption) = 0;

  // One line (no line break in it; the view adds its own: CR LF where the
  // log text is the platform's edit control). The newest line is kept in
  // view, however long the log grows.
  virtual void AppendLog(const std::string& line) = 0;
  virtual void ClearLog() = 0;

  // The progress bar: its range 0 … maximum, then its position. The
  // workflow does the arithmetic: maximum >= 1, position <= maximum, and
  // both fit a signed 32-bit integer (a 32-bit range; nothing is cut to 16
  // bits).
  virtual void SetProgressRange(uint32_t maximum) = 0;
  virtual void SetProgressPosition(uint32_t position) = 0;

  // Puts up `question` with Yes and No and the question icon, and returns
  // without waiting (or waits in a loop of its own that goes on dispatching
  // the window thread's events). The answer goes to
  // CWorkflow::OnAnswer(which, yes) on the window thread, once; closing the
  // box by other means (Esc, its close box) answers No. Asked again while it
  // is up: bring that box to the front, do not stack a second one.
  virtual void Ask(WorkflowQuestion which, const QuestionText& question) = 0;
  // The question has become moot (the device left while it was up): take
  // the box away. No answer is given for it.
  virtual void CloseQuestion(WorkflowQuestion which) = 0;

  // The device-not-found box: error icon, an OK button, `text` (e.g. "USB
  // Device with VID= 0x7A31 and PID= 0x5 is not found"). It has no owner
  // and blocks nothing: the window stays usable while it is up, and nothing
  // waits for it to close. Shown again while it is up: bring that box to the
  // front instead of stacking a second one.
  virtual void ShowDeviceNotFound(const std::string& text) = 0;

  // Lets the operator choose a firmware file (FirmwareExtensions() in
  // workflow/workflow.h says which are offered; "Hex File (*.hex)" is the
  // first filter where a dialog has filters). The window takes no input meanwhile. The answer goes
  // to CWorkflow::OnFileChosen(path) or, when the operator cancelled,
  // CWorkflow::OnFileChoiceCancelled(), on the window thread, once.
  virtual void ChooseFile() = 0;

  // Connect's search for the device. The worker is stopped and the link
  // closed when this is called. The view calls CWorkflow::OpenDevice(),
  // which blocks for as long as the open takes (a node that refuses for lack
  // of rights is tried again for about 1.5 s), on whatever thread suits it:
  // the Qt window runs it on a thread of its own so that the window stays
  // alive; the page first lets the browser's chooser grant a device. Then,
  // on the window thread, it calls CWorkflow::OnDeviceSearched(opened) with
  // what OpenDevice returned. Meanwhile the window keeps handing the
  // workflow its clicks, ticks and notices; the workflow holds back what
  // must wait for the search. The simplest view does both at once, in this
  // call: `OnDeviceSearched(OpenDevice())`.
  virtual void SearchForDevice() = 0;

  // Starts the progress timer (PROGRESS_TIMER_ID, every 300 ms), or starts
  // it again when it runs: each tick goes to CWorkflow::OnProgressTimer() on
  // the window thread. Stopped only when the window ends.
  virtual void StartProgressTimer() = 0;
  virtual void StopProgressTimer() = 0;

  // The About box ("About Quentar", "Quentar Version 1.0", OK), modal to
  // the window; ticks and notices are still handled while it is up.
  virtual void ShowAboutBox() = 0;

  // Ends the window: `accepted` for the OK command, false for the cancel
  // result (the exit question answered Yes). The workflow has stopped the
  // worker and the timer before; what the view hands it afterwards (a late
  // tick or notice) is ignored.
  virtual void EndWindow(bool accepted) = 0;
};

}  // namespace halvor
