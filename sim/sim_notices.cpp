/*
 * Collects the paths of departed simulated devices under one lock and calls the waker on each
 * Post. Take hands over the list and empties it, and SetWaker wakes at once if removals are
 * already waiting.
 */
#include "sim/sim_notices.h"

#include <utility>

namespace halvor {

void CSimNotices::SetWaker(RemovalWaker waker) {
  std::lock_guard<std::mutex> lock(mutex_);
  waker_ = std::move(waker);
  if (waker_ && !removals_.empty()) waker_();
}

void CSimNotices::Post(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  removals_.push_back(path);
  if (waker_) waker_();
}

std::vector<std::string> CSimNotices::Take() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> taken;
  taken.swap(removals_);
  return taken;
}

}  // namespace halvor
