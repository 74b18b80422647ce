#pragma once
// The platform's sleep that SleepAtLeast and WaitAtMost are built on.
#include <chrono>

namespace halvor::sleep_os {

// Sleeps for about `duration`, really sleeping also below a millisecond;
// may end a little early or late, never at once for a wait still ahead.
void Sleep(std::chrono::nanoseconds duration);

}  // namespace halvor::sleep_os
