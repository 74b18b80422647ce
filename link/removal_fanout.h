#pragma once
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "link/hid_backend.h"

namespace halvor {

// The removal notices of one backend, for several runs that share it (one
// a device): taking them from the backend empties it for everyone, so each
// run takes them from here instead and gets every notice that came since its
// own last look. Each run then keeps those that name its device.
class CRemovalFanout {
 public:
  explicit CRemovalFanout(IHidBackend& backend) : backend_(backend) {}
  CRemovalFanout(const CRemovalFanout&) = delete;
  CRemovalFanout& operator=(const CRemovalFanout&) = delete;

  // A source of notices for one more run, from now on. It may be called from
  // any thread while this fan-out lives.
  std::function<std::vector<std::string>()> Source() {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_.emplace_back();
    const size_t mine = pending_.size() - 1;
    return [this, mine] { return Take(mine); };
  }

 private:
  std::vector<std::string> Take(size_t mine) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> taken = backend_.TakeRemovals();
    for (std::vector<std::string>& pending : pending_) {
      pending.insert(pending.end(), taken.begin(), taken.end());
    }
    std::vector<std::string> out;
    out.swap(pending_[mine]);
    return out;
  }

  IHidBackend& backend_;
  std::mutex mutex_;
  std::vector<std::vector<std::string>> pending_;  // per source, not yet taken
};

}  // namespace halvor
