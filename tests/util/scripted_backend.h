#pragma once
// A device whose replies the test writes by hand, for the cases a
// well-behaved device never produces: stray frames, duplicate replies,
// replies to requests never sent.
#include <condition_variable>
#include <deque>
#include <mutex>

#include "common/clock.h"
#include "link/hid_backend.h"
#include "protocol/frame.h"

namespace halvor::test {

class CScriptedBackend : public IHidBackend {
 public:
  static constexpr const char* kPath = "test:Scripted-0";

  explicit CScriptedBackend(const CClock* clock = nullptr) : clock_(clock) {}

  bool Available() const override { return true; }
  std::vector<HidDeviceInfo> Enumerate() override { return {{kPath, 0x7A31, 0x0005, "scripted"}}; }
  std::unique_ptr<IHidDevice> Open(const std::string&, OpenError* error) override {
    if (error) *error = OpenError::None;
    return std::make_unique<CDevice>(*this);
  }
  void SetRemovalWaker(RemovalWaker) override {}
  std::vector<std::string> TakeRemovals() override { return {}; }

  // Queues a reply frame for `payload` (the CRC is added here).
  void Reply(const std::vector<uint8_t>& payload) {
    const std::vector<uint8_t> wire = EncodeFrame(payload);
    std::lock_guard lock(mutex_);
    for (size_t off = 0; off < wire.size(); off += 64) {
      std::vector<uint8_t> report(64, 0xFF);
      std::copy(wire.begin() + off, wire.begin() + std::min(wire.size(), off + 64), report.begin());
      input_.push_back(report);
    }
    cv_.notify_all();
  }

  // Payloads of the frames the host has sent so far.
  std::vector<std::vector<uint8_t>> Sent() {
    std::lock_guard lock(mutex_);
    return sent_;
  }
  // Clock ticks at which each frame was sent.
  std::vector<uint32_t> SentAt() {
    std::lock_guard lock(mutex_);
    return sent_at_;
  }
  // The device is pulled: every read and write of an open handle fails, as
  // hidraw's do once the node is gone.
  void Unplug() {
    std::lock_guard lock(mutex_);
    unplugged_ = true;
    cv_.notify_all();
  }

  // Waits (real time) until the host has sent `n` frames.
  bool WaitSent(size_t n, int ms = 2000) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return sent_.size() >= n; });
  }

 private:
  class CDevice : public IHidDevice {
   public:
    explicit CDevice(CScriptedBackend& b) : b_(b) {}
    IoStatus Write(const uint8_t* report, size_t length) override {
      std::lock_guard lock(b_.mutex_);
      if (b_.unplugged_) return IoStatus::Error;
      b_.decoder_.Decode(report + 1, length - 1);
      if (b_.decoder_.ready()) {
        const uint8_t* p = b_.decoder_.buffer();
        b_.sent_.emplace_back(p, p + b_.decoder_.payload_length());
        b_.sent_at_.push_back(b_.clock_ ? b_.clock_->NowMs() : 0);
        b_.decoder_.ClearReady();
        b_.cv_.notify_all();
      }
      return IoStatus::Ok;
    }
    IoStatus Read(uint8_t* dest, size_t capacity, uint32_t timeoutMs, size_t* got) override {
      std::unique_lock lock(b_.mutex_);
      // A short real wait whatever the clock: the tests drive time themselves.
      if (!b_.cv_.wait_for(lock, std::chrono::milliseconds(std::min<uint32_t>(timeoutMs, 2)),
                           [&] { return !b_.input_.empty() || b_.unplugged_; }))
        return IoStatus::Timeout;
      if (b_.unplugged_) return IoStatus::Error;
      auto r = b_.input_.front();
      b_.input_.pop_front();
      *got = std::min(capacity, r.size());
      std::copy(r.begin(), r.begin() + *got, dest);
      return IoStatus::Ok;
    }

   private:
    CScriptedBackend& b_;
  };

  const CClock* clock_;
  std::mutex mutex_;
  std::vector<uint32_t> sent_at_;
  std::condition_variable cv_;
  std::deque<std::vector<uint8_t>> input_;
  std::vector<std::vector<uint8_t>> sent_;
  FrameDecoder decoder_;  // host frames are short enough for it in these tests
  bool unplugged_ = false;
};

}  // namespace halvor::test
