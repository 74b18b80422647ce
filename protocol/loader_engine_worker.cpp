// The worker thread: receive, send, sleep, until asked to stop.
#include <algorithm>
#include <chrono>
#include <cstring>

#include "protocol/loader_engine.h"

namespace halvor {

bool CLoaderEngine::StartWorker(INotifyWindow* window, std::string* why) {
  notify_ = window;
  if (worker_.joinable()) return true;
  stop_requested_ = false;
  // A no-response verdict the last worker took but did not report before it
  // was stopped stays: this worker reports it, so a request that ran out on
  // a closed link still ends in the no-response notice. A new request clears
  // it (Build).
  // No thread: requests are still built, nothing is sent; the caller says so.
  return start_thread_(
      worker_, [this] { WorkerLoop(); }, why);
}

void CLoaderEngine::StopWorker() {
  if (!worker_.joinable()) return;
  stop_requested_ = true;
  link_.InterruptRead();
  // Every pass of the loop is bounded (a 100 ms read, writes with a time
  // limit, the stop flag checked between reports), so the join is short and
  // the worker never outlives what it uses.
  worker_.join();
}

void CLoaderEngine::WorkerLoop() {
  while (!stop_requested_) {
    // A pass that read nothing pauses, so that a link whose reads return at
    // once (a closed one) is not spun on. One that read a report goes on:
    // its read has waited already, and the next read blocks until the
    // answer to what was just sent is due; a pause there would only add a
    // wake-up for every frame.
    if (!Step() && !stop_requested_) clock_.SleepMs(1);
  }
}

bool CLoaderEngine::Step() {
  const bool received = ReceiveStep();
  if (stop_requested_) return received;
  SendStep();
  return received;
}

// A reply is taken only as the answer to the request in flight: same code,
// something of this request sent, neither answered nor reported unanswered
// yet, and carrying the data the window will read. Anything else is noise
// and the request goes on as if it had not come.
bool CLoaderEngine::AcceptReply(const uint8_t* frame, size_t payloadLength) const {
  uint8_t code = frame[0];
  if (code != last_command_ || sends_of_request_ == 0 || answered_ || reported_unanswered_)
    return false;
  if ((code == CMD_VERSION || code == CMD_VERIFY) && payloadLength < 3) return false;
  return true;
}

bool CLoaderEngine::ReceiveStep() {
  uint8_t report[CHidLink::kReportData];
  const uint16_t n = link_.Read(report);
  const bool got = n > 0;
  decoder_.Decode(report, n);

  uint32_t message = 0, wParam = 0;
  std::vector<uint8_t> data;
  // A decoded frame is shown to the observer after the lock is let go, so
  // that a slow one never holds up a build on another thread. The decoder's
  // buffer is the worker's own and stays as it is until the next Decode.
  bool decoded = false, dropped = false;
  {
    std::lock_guard lock(mutex_);
    if (decoder_.ready()) {
      decoded = true;
      const uint8_t* frame = decoder_.buffer();
      size_t payload = decoder_.payload_length();
      bool accepted = AcceptReply(frame, payload);
      decoder_.ClearReady();
      // A request waiting for a quiet line waits on.
      if (quiet_ms_ > 0 && sends_of_request_ == 0) quiet_until_ = clock_.NowMs() + quiet_ms_;
      if (!accepted) {
        dropped = true;
      } else {
        awaiting_reply_ = false;
        attempts_left_ = 0;
        answered_ = true;
        // A reply that made it in after the verdict but before its report
        // cancels the report.
        no_response_ = false;
        const uint8_t code = frame[0];
        // A program reply chains the next batch, on the schedule of this
        // one, from where it stopped: only the last batch's reply is posted.
        // A reply the window does not act on is not posted either.
        const bool chained =
            code == CMD_PROGRAM &&
            BuildLocked(CMD_PROGRAM, attempts_total_, retry_interval_, BatchStart::Continue);
        if (!chained && IsAnsweredCommand(code)) {
          data.assign(frame + 1, frame + payload);
          message = WM_LOADER_RESPONSE;
          wParam = code;
        }
      }
    } else if (no_response_) {
      wParam = last_command_;
      no_response_ = false;
      reported_unanswered_ = true;
      // An unanswered start command is the expected end: nothing to report.
      if (IsAnsweredCommand(wParam)) message = WM_LOADER_NO_RESPONSE;
    }
  }
  if (decoded) {
    if (IFrameObserver* observer = observer_.load()) {
      FrameSeen seen;
      seen.direction = FrameSeen::Direction::Receive;
      seen.body = decoder_.buffer();
      seen.length = decoder_.index();
      seen.dropped = dropped;
      observer->OnFrame(seen);
    }
  }
  if (message == 0) return got;
  if (INotifyWindow* window = notify_.load()) window->Post(message, wParam, std::move(data));
  return got;
}

void CLoaderEngine::SendStep() {
  size_t length = 0;
  uint32_t serial = 0;
  IFrameObserver* observer = nullptr;
  size_t observedLength = 0;
  bool resend = false;
  {
    std::lock_guard lock(mutex_);
    uint32_t now = clock_.NowMs();
    if (!awaiting_reply_) {
      if (attempts_left_ == 0) return;
      if (quiet_ms_ > 0 && sends_of_request_ == 0 && !TickLater(now, quiet_until_) &&
          !TickLater(now, quiet_limit_))
        return;
      awaiting_reply_ = true;
    } else {
      if (attempts_left_ == 0) {
        no_response_ = true;
        awaiting_reply_ = false;
        return;
      }
      if (!TickLater(now, next_send_)) return;
    }
    next_send_ = now + retry_interval_;
    --attempts_left_;
    ++sends_of_request_;
    // A copy the worker alone uses, so the write needs no lock; no
    // allocation on a path taken hundreds of times a second.
    length = transmit_length_;
    std::memcpy(sending_, transmit_, length);
    serial = request_serial_;
    observer = observer_.load();
    if (observer != nullptr) {
      observedLength = stage_length_;
      std::memcpy(observed_, stage_, observedLength);
      resend = sends_of_request_ > 1;
    }
  }
  SendFrame(sending_, length);
  {
    std::lock_guard lock(mutex_);
    if (serial == request_serial_) ++frames_written_;
  }
  written_.notify_all();
  if (observer != nullptr) {
    FrameSeen seen;
    seen.direction = FrameSeen::Direction::Send;
    seen.body = observed_;
    seen.length = observedLength;
    seen.resend = resend;
    observer->OnFrame(seen);
  }
}

bool CLoaderEngine::WaitStartSent(std::chrono::nanoseconds timeout) {
  std::unique_lock lock(mutex_);
  return written_.wait_for(lock, timeout,
                           [&] { return last_command_ == CMD_START_APP && frames_written_ > 0; });
}

// Writes the frame outside the request lock, so a build on the window thread
// never waits for the bus; the link looks at the stop flag between reports,
// so a stop is not held up by a long frame.
void CLoaderEngine::SendFrame(const uint8_t* frame, size_t length) {
  link_.Write(frame, static_cast<int32_t>(length));
}

}  // namespace halvor
