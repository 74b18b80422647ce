#include "common/clock.h"

#include <thread>

namespace halvor {

void CClock::SleepMs(uint32_t ms) const { std::this_thread::sleep_for(ToReal(ms)); }

uint32_t CSteadyClock::NowMs() const {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
  return static_cast<uint32_t>(ms.count());
}

CScaledClock::CScaledClock(double speed, uint32_t startTick)
    : speed_(speed > 0 ? speed : 1.0),
      start_tick_(startTick),
      origin_(std::chrono::steady_clock::now()) {}

uint32_t CScaledClock::NowMs() const {
  auto real = std::chrono::steady_clock::now() - origin_;
  double ms = std::chrono::duration<double, std::milli>(real).count() * speed_;
  return start_tick_ + static_cast<uint32_t>(static_cast<uint64_t>(ms));
}

std::chrono::nanoseconds CScaledClock::ToReal(uint32_t ms) const {
  return std::chrono::nanoseconds(static_cast<int64_t>(ms * 1e6 / speed_));
}

const CClock& SystemClock() {
  static const CSteadyClock clock;
  return clock;
}

}  // namespace halvor
