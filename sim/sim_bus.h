#pragma once
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "link/hid_backend.h"
#include "sim/sim_backend.h"
#include "sim/sim_interface.h"
#include "sim/sim_notices.h"

namespace halvor {

// What the simulated USB presents: the other devices first, then the
// bootloaders in their fixed order, and the removal notices of them all.
class CSimBus : public std::enable_shared_from_this<CSimBus> {
 public:
  CSimBus(const CClock& clock, const SimOptions& options);
  CSimBus(const CSimBus&) = delete;
  CSimBus& operator=(const CSimBus&) = delete;

  std::vector<HidDeviceInfo> Enumerate();
  std::unique_ptr<IHidDevice> Open(const std::string& path, OpenError* error);
  void SetRemovalWaker(RemovalWaker waker) { notices_.SetWaker(std::move(waker)); }
  std::vector<std::string> TakeRemovals() { return notices_.Take(); }
  const CClock& clock() const { return clock_; }

  int device_count() const { return static_cast<int>(devices_.size()); }
  // The `device`-th bootloader, counting from 1; null when there is none.
  CSimInterface* device(int device) const;

 private:
  const CClock& clock_;
  const int other_devices_;
  CSimNotices notices_;
  std::vector<std::unique_ptr<CSimInterface>> devices_;
};

}  // namespace halvor
