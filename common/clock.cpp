#include "common/clock.h"

#include <cmath>
#include <thread>

#include "common/sleep_os.h"

namespace halvor {

void SleepAtLeast(std::chrono::nanoseconds duration) {
  const auto until = std::chrono::steady_clock::now() + duration;
  for (auto now = std::chrono::steady_clock::now(); now < until;
       now = std::chrono::steady_clock::now())
    sleep_os::Sleep(until - now);
}

void WaitAtMost(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                std::chrono::nanoseconds duration) {
#ifdef _WIN32
  // A condition's wait on Windows counts whole milliseconds and returns at
  // once for less, and under wine each one is a round trip to its server: a
  // wait of a few milliseconds (a reply due on the bus) sleeps instead, and a
  // notification meanwhile is seen when it ends.
  constexpr int kShortWaitMs = 3;
  if (duration < std::chrono::milliseconds(kShortWaitMs)) {
    lock.unlock();
    sleep_os::Sleep(duration);
    lock.lock();
    return;
  }
#endif
  cv.wait_for(lock, duration);
}

void CClock::SleepMs(uint32_t ms) const { SleepAtLeast(ToReal(ms)); }

std::chrono::nanoseconds CClock::UntilTick(uint32_t tick) const {
  const uint32_t now = NowMs();
  return TickLater(tick, now) ? ToReal(tick - now) : std::chrono::nanoseconds(0);
}

namespace {

// From `elapsed` milliseconds (fractional) of a clock whose current tick is
// `tick`, the milliseconds left until it shows `target`.
double MsUntil(double elapsed, uint32_t tick, uint32_t target) {
  const int32_t ticks = static_cast<int32_t>(target - tick);
  if (ticks <= 0) return 0;
  return static_cast<double>(ticks) - (elapsed - std::floor(elapsed));
}

}  // namespace

std::chrono::nanoseconds CSteadyClock::UntilTick(uint32_t tick) const {
  const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::steady_clock::now().time_since_epoch())
                         .count();
  const int32_t ticks = static_cast<int32_t>(tick - static_cast<uint32_t>(ns / 1000000));
  if (ticks <= 0) return std::chrono::nanoseconds(0);
  return std::chrono::nanoseconds(int64_t{ticks} * 1000000 - ns % 1000000);
}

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

std::chrono::nanoseconds CScaledClock::UntilTick(uint32_t tick) const {
  auto real = std::chrono::steady_clock::now() - origin_;
  const double ms = std::chrono::duration<double, std::milli>(real).count() * speed_;
  const uint32_t current = start_tick_ + static_cast<uint32_t>(static_cast<uint64_t>(ms));
  const double left = MsUntil(ms, current, tick);
  if (left <= 0) return std::chrono::nanoseconds(0);
  // A nanosecond more, so rounding can never end the wait short of the edge.
  return std::chrono::nanoseconds(static_cast<int64_t>(std::ceil(left * 1e6 / speed_)) + 1);
}

const CClock& SystemClock() {
  static const CSteadyClock clock;
  return clock;
}

}  // namespace halvor
