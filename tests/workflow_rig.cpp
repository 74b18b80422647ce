/*
 * Implements the test rig's window thread and its helpers. CWindowQueue collects calls posted from
 * other threads (worker notices, the removal waker, the end of Connect's search) and runs them one
 * at a time on the test's thread. WorkflowRig::Open stacks the simulated device, the unpluggable
 * layer and, when stepped, the no-wait layer under a CWorkflow. It then points the queue at that
 * workflow. Spin is one turn of the window loop, and WaitFor and SpinFor repeat it until a
 * condition holds or time runs out.
 */
#include "workflow_rig.h"

#include <chrono>

namespace halvor::test {

void CWindowQueue::Post(uint32_t message, uint32_t wParam, std::vector<uint8_t> data) {
  Call([this, note = LoaderNote{message, wParam, std::move(data)}] {
    // workflow_ is read only when the call runs, so notices still queued after TearDown clears the
    // target are dropped.
    if (workflow_) workflow_->OnLoaderNotice(note);
  });
}

void CWindowQueue::Call(std::function<void()> call) {
  {
    // Several threads push here at once, so every access to calls_ is under the mutex.
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  cv_.notify_one();
}

bool CWindowQueue::RunOne(int ms) {
  std::function<void()> call;
  {
    std::unique_lock lock(mutex_);
    // With ms 0 this only checks the queue once; it returns false only if nothing is queued when
    // time runs out.
    if (!cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return !calls_.empty(); }))
      return false;
    call = std::move(calls_.front());
    calls_.pop_front();
  }
  // The call runs outside the lock, so it may itself Call or Post without deadlocking.
  call();
  return true;
}

CScaledClock& WorkflowRig::Clock() {
  // Created on first use, so a clock_speed set before the first Open takes effect.
  if (!clock_) clock_ = std::make_unique<CScaledClock>(clock_speed);
  return *clock_;
}

void WorkflowRig::Open(SimOptions options, bool notices) {
  sim = std::make_unique<CSimBackend>(Clock(), std::move(options));
  plug = std::make_unique<CUnpluggableBackend>(*sim);
  plug->notices = notices;
  queue = std::make_unique<CWindowQueue>();
  view = std::make_unique<CRecordingView>();
  IHidBackend* backend = plug.get();
  if (!Threaded()) {
    no_wait = std::make_unique<CNoWaitBackend>(*plug);
    backend = no_wait.get();
  }
  flow = std::make_unique<CWorkflow>(*backend, Clock(), *view, GetParam(), queue.get());
  queue->set_target(flow.get());
  // A window with a worker thread is woken on its own thread for removals;
  // the stepped one takes them in every pump.
  if (Threaded()) {
    plug->SetRemovalWaker(
        [q = queue.get(), f = flow.get()] { q->Call([f] { f->OnRemovalNotice(); }); });
  }
  flow->OnInitDialog();
  last_tick_ = Clock().NowMs();
}

void WorkflowRig::TearDown() {
  // The search thread uses flow, so it is joined first. The waker and the target are cleared
  // before flow is destroyed, and each wrapper is destroyed before the backend it wraps.
  if (search_.joinable()) search_.join();
  if (plug) plug->SetRemovalWaker(nullptr);
  if (queue) queue->set_target(nullptr);
  flow.reset();
  queue.reset();
  view.reset();
  no_wait.reset();
  plug.reset();
  sim.reset();
  hold_search = false;
}

void WorkflowRig::FinishSearch() {
  // Clearing search_asked means each ask starts one search.
  if (!view->search_asked || hold_search || search_.joinable()) return;
  view->search_asked = false;
  if (!Threaded()) {
    // The page: the search ends on a later turn of the window's loop (the
    // browser's chooser answers), on the window thread.
    flow->OnDeviceSearched(flow->OpenDevice());
    return;
  }
  // The desktop windows: the open runs on a thread of its own, and its end
  // is queued to the window thread behind what was queued before.
  search_ = std::thread([this] {
    const bool opened = flow->OpenDevice();
    queue->Call([this, opened] {
      // The thread has already queued this call, so joining here ends promptly and leaves search_
      // unjoinable before OnDeviceSearched runs.
      search_.join();
      flow->OnDeviceSearched(opened);
    });
  });
}

void WorkflowRig::Spin() {
  FinishSearch();
  if (Threaded()) {
    // Waits up to 1 ms for a first call, then drains the rest without waiting.
    if (queue->RunOne(1)) {
      while (queue->RunOne(0)) {
      }
    }
  } else {
    if (!flow->Pump(25)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The subtraction is unsigned, so it stays correct across a wrap of the clock.
  if (view->timer_running && Clock().NowMs() - last_tick_ >= kProgressIntervalMs) {
    last_tick_ = Clock().NowMs();
    flow->OnProgressTimer();
  }
}

bool WorkflowRig::WaitFor(const std::function<bool()>& done, int ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    Spin();
  }
  return true;
}

void WorkflowRig::SpinFor(uint32_t clockMs) {
  const uint32_t start = Clock().NowMs();
  WaitFor([&] { return Clock().NowMs() - start >= clockMs; }, 10000);
}

bool WorkflowRig::Logged(const std::string& line) const {
  for (const std::string& l : view->log)
    if (l == line) return true;
  return false;
}

std::string WorkflowRig::Log() const {
  std::string text;
  for (const std::string& line : view->log) text += line + "\n";
  return text;
}

void WorkflowRig::ConnectDevice() {
  flow->OnConnectClicked();
  ASSERT_TRUE(WaitFor([&] { return flow->connected(); })) << Log();
}

void WorkflowRig::LoadFile(const std::optional<std::string>& path) {
  flow->OnLoadHex();
  ASSERT_TRUE(view->choosing);
  view->choosing = false;
  if (path)
    flow->OnFileChosen(*path);
  else
    flow->OnFileChoiceCancelled();
}

void WorkflowRig::Answer(WorkflowQuestion which, bool yes) {
  ASSERT_TRUE(view->Slot(which).has_value());
  // The slot is cleared before OnAnswer, so a question asked again during the answer is kept.
  view->Slot(which).reset();
  flow->OnAnswer(which, yes);
}

std::string WorkflowRig::DemoHex() { return std::string(HALVOR_EXAMPLES) + "/demo.hex"; }

std::vector<uint8_t> DemoBytes() {
  std::string banner = "Halvor demo firmware 1.0 - blinks an LED, nothing more.";
  // Pads or cuts the banner to 64 bytes. The 320 counting bytes wrap through the uint8_t cast, so
  // 256 to 319 become 0 to 63, for 384 bytes in all.
  banner.resize(64, ' ');
  std::vector<uint8_t> bytes(banner.begin(), banner.end());
  for (int i = 0; i < 320; ++i) bytes.push_back(static_cast<uint8_t>(i));
  return bytes;
}

}  // namespace halvor::test
