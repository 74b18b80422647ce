#pragma once
#include <chrono>
#include <cstdint>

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
  void SleepMs(uint32_t ms) const;
};

// Wall-clock ticks: std::chrono::steady_clock cut to 32 bits.
class CSteadyClock : public CClock {
 public:
  uint32_t NowMs() const override;
  std::chrono::nanoseconds ToReal(uint32_t ms) const override {
    return std::chrono::milliseconds(ms);
  }
};

// Ticks that run `speed` times faster than real time, starting at `startTick`
// (tests start it just below the wrap to prove the wrap changes nothing).
class CScaledClock : public CClock {
 public:
  explicit CScaledClock(double speed, uint32_t startTick = 0);
  uint32_t NowMs() const override;
  std::chrono::nanoseconds ToReal(uint32_t ms) const override;

 private:
  double speed_;
  uint32_t start_tick_;
  std::chrono::steady_clock::time_point origin_;
};

// The default clock for real use.
const CClock& SystemClock();

// True when tick `a` is later than tick `b`, decided on the wrapped
// difference so the 49.7-day wrap neither delays nor hastens anything.
inline bool TickLater(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) > 0; }

}  // namespace halvor
