#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace halvor {

// The one source of time for the worker's intervals and the simulated
// device's delays. Ticks are 32-bit milliseconds that wrap like the
// platform tick count; callers compare them with TickLater().
class CClock {
 public:
  virtual ~CClock() = default;
  virtual uint32_t NowMs() const = 0;
  // The real duration that `ms` ticks of this clock take.
  virtual std::chrono::nanoseconds ToReal(uint32_t ms) const = 0;
  // The real time from now until the clock shows `tick`; zero once it does.
  // A wait of that long ends on the tick's edge however far into the current
  // tick now is, so a row of such waits keeps to the clock instead of each
  // adding the part of a tick that had passed. This one counts from the
  // start of the current tick; clocks that know better say so.
  virtual std::chrono::nanoseconds UntilTick(uint32_t tick) const;
  void SleepMs(uint32_t ms) const;
};

// Wall-clock ticks: std::chrono::steady_clock cut to 32 bits.
class CSteadyClock : public CClock {
 public:
  uint32_t NowMs() const override;
  std::chrono::nanoseconds ToReal(uint32_t ms) const override {
    return std::chrono::milliseconds(ms);
  }
  std::chrono::nanoseconds UntilTick(uint32_t tick) const override;
};

// Ticks that run `speed` times faster than real time, starting at `startTick`
// (tests start it just below the wrap to prove the wrap changes nothing).
class CScaledClock : public CClock {
 public:
  explicit CScaledClock(double speed, uint32_t startTick = 0);
  uint32_t NowMs() const override;
  std::chrono::nanoseconds ToReal(uint32_t ms) const override;
  std::chrono::nanoseconds UntilTick(uint32_t tick) const override;

 private:
  double speed_;
  uint32_t start_tick_;
  std::chrono::steady_clock::time_point origin_;
};

// The default clock for real use.
const CClock& SystemClock();

// Sleeps for at least `duration` of real (steady) time. A plain sleep may end
// short of it: Windows rounds a sleep to whole milliseconds, and wine's
// sleeps run on another clock than the steady one; a wait for a tick's edge
// that ended early would find the tick not yet there.
void SleepAtLeast(std::chrono::nanoseconds duration);

// Waits on `cv` (whose mutex `lock` holds) until notified, or for about
// `duration`, which may be below a millisecond; it may also end early, as
// any condition's wait can.
void WaitAtMost(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                std::chrono::nanoseconds duration);

// True when tick `a` is later than tick `b`, decided on the wrapped
// difference so the 49.7-day wrap neither delays nor hastens anything.
inline bool TickLater(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) > 0; }

}  // namespace halvor
