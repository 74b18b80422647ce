#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "protocol/loader_engine.h"

namespace halvor {

// The notify window of a front end without an event loop: a blocking FIFO
// that the worker posts to and the front end's thread takes from, in order.
class CNotifyQueue : public INotifyWindow {
 public:
  void Post(uint32_t message, uint32_t wParam, std::vector<uint8_t> replyData) override {
    {
      std::lock_guard lock(mutex_);
      notes_.push_back({message, wParam, std::move(replyData)});
    }
    cv_.notify_one();
  }

  // The oldest notification, waiting up to `timeout` of real time for one.
  std::optional<LoaderNote> Take(std::chrono::nanoseconds timeout) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, timeout, [&] { return !notes_.empty(); })) return std::nullopt;
    LoaderNote note = std::move(notes_.front());
    notes_.pop_front();
    return note;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<LoaderNote> notes_;
};

}  // namespace halvor
