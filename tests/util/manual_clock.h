#pragma once
// A clock the test moves by hand.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "common/clock.h"

namespace halvor::test {

// Stands still until the test moves it. A sleep on it takes a moment of real
// time and no clock time, so what a worker does at which tick does not depend
// on how busy the machine is: a loaded machine only makes the test slower.
class CManualClock : public CClock {
 public:
  explicit CManualClock(uint32_t start = 0) : now_(start) {}

  uint32_t NowMs() const override {
    // Counted before the time is read: a read that counts after Advance sees
    // the new time.
    reads_.fetch_add(1);
    return now_.load();
  }
  // What a sleep on this clock takes in real time, whatever its length: a
  // moment, or as long as a test stretches it to.
  std::chrono::nanoseconds ToReal(uint32_t) const override { return sleep_.load(); }
  void StretchSleeps(std::chrono::nanoseconds real) { sleep_ = real; }

  void Advance(uint32_t ms) { now_.fetch_add(ms); }

  // Advances by `ms`, then waits until the clock has been read three more
  // times. A worker reads it once in its send step and once more for each
  // frame it writes (the scripted device notes the time of every frame), so
  // by then it has made a whole send step at the new time and the frame that
  // step sent, if any, has been written. A frame already on its way when the
  // clock moves would be noted at the new time: wait for it first. False
  // when settling took more than a few seconds of real time.
  bool AdvanceAndSettle(uint32_t ms) {
    Advance(ms);
    // Taken after the move: every read counted from here on sees the new time.
    const uint64_t before = reads_.load();
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (reads_.load() < before + 3) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    return true;
  }

 private:
  std::atomic<uint32_t> now_;
  mutable std::atomic<uint64_t> reads_{0};
  std::atomic<std::chrono::nanoseconds> sleep_{std::chrono::microseconds(100)};
};

}  // namespace halvor::test
