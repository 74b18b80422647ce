/*
 * Starts the body on a system thread, and reports a failure to create one as false with a one-line
 * reason instead of an exception.
 */
#include "common/thread_start.h"

#include <new>
#include <system_error>

namespace halvor {

bool StartThread(std::thread& thread, std::function<void()> body, std::string* why) {
  try {
    thread = std::thread(std::move(body));
    return true;
  } catch (const std::system_error& error) {
    if (why != nullptr) *why = error.code().message();
  } catch (const std::bad_alloc&) {
    if (why != nullptr) *why = "out of memory";
  }
  // Reached only after a caught throw: the assignment never ran, so `thread` keeps whatever it
  // held before.
  return false;
}

}  // namespace halvor
