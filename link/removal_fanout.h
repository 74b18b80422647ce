#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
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
  // any thread while this fan-out lives; once every copy of it is gone, its
  // notices are no longer kept (a station that watches for boards all day
  // starts a run, and a source, for each).
  std::function<std::vector<std::string>()> Source() {
    std::lock_guard<std::mutex> lock(mutex_);
    const uint64_t mine = next_++;
    pending_[mine];
    std::shared_ptr<void> release(nullptr, [this, mine](void*) {
      std::lock_guard<std::mutex> lock(mutex_);
      pending_.erase(mine);
    });
    return [this, mine, release] { return Take(mine); };
  }

 private:
  std::vector<std::string> Take(uint64_t mine) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> taken = backend_.TakeRemovals();
    for (auto& [source, pending] : pending_) {
      pending.insert(pending.end(), taken.begin(), taken.end());
    }
    std::vector<std::string> out;
    out.swap(pending_[mine]);
    return out;
  }

  IHidBackend& backend_;
  std::mutex mutex_;
  uint64_t next_ = 0;
  std::map<uint64_t, std::vector<std::string>> pending_;  // per source, not yet taken
};

}  // namespace halvor
