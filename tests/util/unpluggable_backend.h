#pragma once
// The simulated bootloader behind a switch, for the workflow's tests in every
// window.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "link/hid_backend.h"

namespace halvor::test {

// The simulated bootloader behind a switch: while `present` is off, its
// target is not listed, as if it were unplugged. Opens can be held: each
// waits, on whatever thread opens, until the test releases them.
class CUnpluggableBackend : public IHidBackend {
 public:
  explicit CUnpluggableBackend(IHidBackend& inner) : inner_(inner) {}
  bool present = true;
  bool notices = true;  // off: no removal notices, as where no udev daemon runs

  void HoldOpens() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void ReleaseOpens() {
    std::lock_guard lock(mutex_);
    held_ = false;
    released_.notify_all();
  }
  // Opens waiting to be released now; opens asked for so far.
  int opens_waiting() const { return waiting_.load(); }
  int opens() const { return opens_.load(); }

  bool Available() const override { return inner_.Available(); }
  std::vector<HidDeviceInfo> Enumerate() override {
    return present ? inner_.Enumerate() : std::vector<HidDeviceInfo>{};
  }
  std::unique_ptr<IHidDevice> Open(const std::string& path, OpenError* error) override {
    ++opens_;
    {
      // Bounded, so that an open held on the window thread (where the test
      // cannot release it) fails the test instead of hanging it.
      std::unique_lock lock(mutex_);
      ++waiting_;
      released_.wait_for(lock, std::chrono::seconds(3), [this] { return !held_; });
      --waiting_;
    }
    if (present) return inner_.Open(path, error);
    *error = OpenError::NotFound;
    return nullptr;
  }
  // Without notices the window is woken all the same, and finds none.
  void SetRemovalWaker(RemovalWaker waker) override { inner_.SetRemovalWaker(std::move(waker)); }
  std::vector<std::string> TakeRemovals() override {
    auto removed = inner_.TakeRemovals();
    return notices ? removed : std::vector<std::string>{};
  }

 private:
  IHidBackend& inner_;
  std::mutex mutex_;
  std::condition_variable released_;
  bool held_ = false;
  std::atomic<int> waiting_{0};
  std::atomic<int> opens_{0};
};

}  // namespace halvor::test
