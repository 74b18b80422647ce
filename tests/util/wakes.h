#pragma once
// Counts the calls of a backend's removal waker, which come on the thread
// that noticed the removal, and lets a test wait for them without sleeping.
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "link/hid_backend.h"

namespace halvor::test {

class CWakes {
 public:
  // The waker to hand to SetRemovalWaker; this object must outlive its use.
  RemovalWaker Waker() {
    return [this] {
      std::lock_guard<std::mutex> lock(mutex_);
      ++count_;
      changed_.notify_all();
    };
  }
  int Count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
  }
  // Whether at least `count` calls came within `limit`.
  bool WaitFor(int count, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return count_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

}  // namespace halvor::test
