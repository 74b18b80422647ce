#pragma once
#include <functional>
#include <string>
#include <thread>

namespace halvor {

// Starts `body` on `thread`. False, with *why set to one line, when the
// system gives no thread (EAGAIN: the process or the user is at its limit)
// or no memory for one; `thread` then stays empty.
using ThreadStarter =
    std::function<bool(std::thread& thread, std::function<void()> body, std::string* why)>;

// The system's threads: what every run uses unless a test puts a starter
// of its own in its place.
bool StartThread(std::thread& thread, std::function<void()> body, std::string* why);

}  // namespace halvor
