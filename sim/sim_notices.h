#pragma once
#include <mutex>
#include <string>
#include <vector>

#include "link/hid_backend.h"

namespace halvor {

// Removal notices of every simulated device: the node paths that left, and
// the waker that the backend's user set (IHidBackend::SetRemovalWaker).
class CSimNotices {
 public:
  CSimNotices() = default;
  CSimNotices(const CSimNotices&) = delete;
  CSimNotices& operator=(const CSimNotices&) = delete;

  void SetWaker(RemovalWaker waker);
  void Post(const std::string& path);
  std::vector<std::string> Take();

 private:
  std::mutex mutex_;
  std::vector<std::string> removals_;
  RemovalWaker waker_;
};

}  // namespace halvor
