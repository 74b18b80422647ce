#pragma once
// A backend with no devices, for engine tests that never touch the link.
#include "link/hid_backend.h"

namespace halvor::test {

class CNullBackend : public IHidBackend {
 public:
  bool Available() const override { return true; }
  std::vector<HidDeviceInfo> Enumerate() override { return {}; }
  std::unique_ptr<IHidDevice> Open(const std::string&, OpenError* error) override {
    if (error) *error = OpenError::NotFound;
    return nullptr;
  }
  void SetRemovalWaker(RemovalWaker) override {}
  std::vector<std::string> TakeRemovals() override { return {}; }
};

}  // namespace halvor::test
