#include <thread>

#include "common/sleep_os.h"

namespace halvor::sleep_os {

// nanosleep sleeps to the microsecond here.
void Sleep(std::chrono::nanoseconds duration) { std::this_thread::sleep_for(duration); }

}  // namespace halvor::sleep_os
