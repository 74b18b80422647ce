#pragma once
// The operator's workflow under test without any toolkit: CWorkflow with a
// view that records what it is told, against the simulated bootloader on a
// fast clock. The test's thread is the window thread. It runs the workflow
// in both ways a window runs it: with the worker thread, whose notices and
// Connect's search queue to the window thread as the Qt and Win32 windows
// queue them, and stepped on the window thread as the page steps it.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "link/no_wait_backend.h"
#include "sim/sim_backend.h"
#include "util/unpluggable_backend.h"
#include "workflow/workflow.h"

namespace halvor::test {

// What a window shows, as the workflow has told it.
class CRecordingView : public IWorkflowView {
 public:
  struct Question {
    WorkflowQuestion which;
    QuestionText text;
  };

  uint32_t enabled = 0;
  uint32_t focused = 0;  // the last button given the focus
  std::string caption;
  std::vector<std::string> log;
  uint32_t range = 0;
  uint32_t position = 0;
  std::optional<Question> question[2];
  std::vector<std::string> not_found;  // every box shown
  bool choosing = false;
  bool timer_running = false;
  int about_boxes = 0;
  std::optional<bool> ended;  // EndWindow's `accepted`
  bool search_asked = false;
  // Each call in order, for tests of what comes before what: "log:LINE",
  // "clear", "box:TEXT", "ask:TEXT", "unask:TEXT", "end:1".
  std::vector<std::string> calls;

  std::optional<Question>& Slot(WorkflowQuestion which) {
    return question[which == WorkflowQuestion::ConfirmExit ? 0 : 1];
  }

  void EnableButtons(uint32_t mask) override { enabled = mask; }
  void FocusButton(uint32_t button) override { focused = button; }
  void SetConnectCaption(const std::string& text) override { caption = text; }
  void AppendLog(const std::string& line) override {
    log.push_back(line);
    calls.push_back("log:" + line);
  }
  void ClearLog() override {
    log.clear();
    calls.push_back("clear");
  }
  void SetProgressRange(uint32_t maximum) override { range = maximum; }
  void SetProgressPosition(uint32_t at) override { position = at; }
  void Ask(WorkflowQuestion which, const QuestionText& text) override {
    Slot(which) = Question{which, text};
    calls.push_back("ask:" + text.text);
  }
  void CloseQuestion(WorkflowQuestion which) override {
    if (Slot(which)) calls.push_back("unask:" + Slot(which)->text.text);
    Slot(which).reset();
  }
  void ShowDeviceNotFound(const std::string& text) override {
    not_found.push_back(text);
    calls.push_back("box:" + text);
  }
  void ChooseFile() override { choosing = true; }
  void SearchForDevice() override { search_asked = true; }
  void StartProgressTimer() override { timer_running = true; }
  void StopProgressTimer() override { timer_running = false; }
  void ShowAboutBox() override { ++about_boxes; }
  void EndWindow(bool accepted) override {
    ended = accepted;
    calls.push_back(accepted ? "end:1" : "end:0");
  }
};

// The window thread's queue: what the worker, the removal waker and
// Connect's search post from their threads, run on the test's thread in
// posting order.
class CWindowQueue : public INotifyWindow {
 public:
  void Post(uint32_t message, uint32_t wParam, std::vector<uint8_t> data) override;
  void Call(std::function<void()> call);
  // Runs the oldest call, waiting up to `ms` of real time for one.
  bool RunOne(int ms);
  void set_target(CWorkflow* workflow) { workflow_ = workflow; }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> calls_;
  CWorkflow* workflow_ = nullptr;
};

inline const char* ModeName(const ::testing::TestParamInfo<WorkerMode>& info) {
  return info.param == WorkerMode::Thread ? "WorkerThread" : "Stepped";
}

class WorkflowRig : public ::testing::TestWithParam<WorkerMode> {
 protected:
  // Ticks run 40 times faster than real: 30 version requests at 200 ms take
  // 150 ms, an erase attempt of 5000 ms 125 ms. A test that races a notice
  // against a request's attempts running out sets a slower speed before it
  // first opens the window.
  double clock_speed = 40.0;
  CScaledClock& Clock();
  std::unique_ptr<CScaledClock> clock_;
  std::unique_ptr<CSimBackend> sim;
  std::unique_ptr<CUnpluggableBackend> plug;
  // Stepped, as on the page: reads that never wait.
  std::unique_ptr<CNoWaitBackend> no_wait;
  std::unique_ptr<CWindowQueue> queue;
  std::unique_ptr<CRecordingView> view;
  std::unique_ptr<CWorkflow> flow;
  // While set, Connect's search waits: the test looks at the window while
  // the device is being searched for, then clears it.
  bool hold_search = false;

  bool Threaded() const { return GetParam() == WorkerMode::Thread; }
  void Open(SimOptions options = {}, bool notices = true);
  void TearDown() override;

  // One turn of the window thread's loop: the queued calls, the stepping,
  // the search's end, the timer's tick.
  void Spin();
  // Spins until `done` holds or `ms` real milliseconds pass.
  bool WaitFor(const std::function<bool()>& done, int ms = 5000);
  bool WaitLogged(const std::string& line, int ms = 5000) {
    return WaitFor([&] { return Logged(line); }, ms);
  }
  // Spins for `clockMs` of the test's clock.
  void SpinFor(uint32_t clockMs);

  bool Logged(const std::string& line) const;
  std::string Log() const;
  uint32_t Enabled() const { return view->enabled; }

  // Connect and wait for the bootloader's answer.
  void ConnectDevice();
  // Load Hex File, the chooser answering with `path` (nullopt: cancelled).
  void LoadFile(const std::optional<std::string>& path);
  // Answers the question up now.
  void Answer(WorkflowQuestion which, bool yes);

  static std::string DemoHex();

 private:
  void FinishSearch();
  std::thread search_;
  uint32_t last_tick_ = 0;
};

// What examples/demo.hex puts at the start of the flash: a 64-byte banner,
// then 320 bytes counting up.
std::vector<uint8_t> DemoBytes();

}  // namespace halvor::test
