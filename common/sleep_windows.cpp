#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "common/sleep_os.h"

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace halvor::sleep_os {

namespace {

// A waitable timer of each thread's own. The high-resolution kind (Windows
// 10 1803 on) keeps to the time asked, below a millisecond too. Where there
// is none, a plain timer, with the system timer set to 1 ms for the rest of
// the run (restored when the process ends), so that a wait ends within a
// millisecond rather than the default 15.6 ms.
class CThreadTimer {
 public:
  CThreadTimer() {
    timer_ = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                    TIMER_ALL_ACCESS);
    if (timer_ == nullptr) {
      timer_ = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
      FineSystemTimer();
    }
  }
  ~CThreadTimer() {
    if (timer_ != nullptr) CloseHandle(timer_);
  }
  CThreadTimer(const CThreadTimer&) = delete;
  CThreadTimer& operator=(const CThreadTimer&) = delete;

  // False when the timer could not be set.
  bool Wait(std::chrono::nanoseconds duration) {
    if (timer_ == nullptr) return false;
    LARGE_INTEGER due;
    // Negative: relative, in units of 100 ns.
    due.QuadPart = -std::max<int64_t>((duration.count() + 99) / 100, 1);
    if (!SetWaitableTimer(timer_, &due, 0, nullptr, nullptr, FALSE)) return false;
    return WaitForSingleObject(timer_, INFINITE) == WAIT_OBJECT_0;
  }

 private:
  static void FineSystemTimer() {
    // winmm's timeBeginPeriod, looked up at run time: most programs that
    // sleep never get here.
    static const bool set = [] {
      HMODULE winmm = LoadLibraryW(L"winmm.dll");
      if (winmm == nullptr) return false;
      using Period = UINT(WINAPI*)(UINT);
      const auto begin = reinterpret_cast<Period>(
          reinterpret_cast<void*>(GetProcAddress(winmm, "timeBeginPeriod")));
      if (begin == nullptr || begin(1) != 0) return false;
      std::atexit([] {
        const auto end = reinterpret_cast<Period>(reinterpret_cast<void*>(
            GetProcAddress(GetModuleHandleW(L"winmm.dll"), "timeEndPeriod")));
        if (end != nullptr) end(1);
      });
      return true;
    }();
    (void)set;
  }

  HANDLE timer_ = nullptr;
};

// Under wine a waitable timer is set and waited for through its server, two
// round trips for every wait, while the kernel's own delay sleeps in the
// process itself, to the microsecond; on Windows that delay keeps to the
// system timer's period (15.6 ms unless raised), so the timer serves there.
using DelayExecution = LONG(NTAPI*)(BOOLEAN alertable, const LARGE_INTEGER* interval);
DelayExecution WineDelay() {
  static const DelayExecution delay = []() -> DelayExecution {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (ntdll == nullptr || GetProcAddress(ntdll, "wine_get_version") == nullptr) return nullptr;
    return reinterpret_cast<DelayExecution>(
        reinterpret_cast<void*>(GetProcAddress(ntdll, "NtDelayExecution")));
  }();
  return delay;
}

}  // namespace

// The threads library's own sleeps count in whole milliseconds and return
// at once for less, so a wait for the next 1 ms bus frame would spin.
void Sleep(std::chrono::nanoseconds duration) {
  if (const DelayExecution delay = WineDelay()) {
    LARGE_INTEGER interval;
    interval.QuadPart = -std::max<int64_t>((duration.count() + 99) / 100, 1);
    if (delay(FALSE, &interval) == 0) return;
  }
  thread_local CThreadTimer timer;
  if (timer.Wait(duration)) return;
  ::Sleep(static_cast<DWORD>(
      std::max<int64_t>(std::chrono::ceil<std::chrono::milliseconds>(duration).count(), 1)));
}

}  // namespace halvor::sleep_os
