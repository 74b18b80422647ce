#pragma once
#include <memory>

#include "link/hid_backend.h"
#include "link/udev_watcher.h"

namespace halvor {

// Real HID interfaces through hidapi's hidraw backend, with removals reported
// by a udev monitor.
class CHidapiBackend : public IHidBackend {
 public:
  CHidapiBackend();
  ~CHidapiBackend() override;
  CHidapiBackend(const CHidapiBackend&) = delete;
  CHidapiBackend& operator=(const CHidapiBackend&) = delete;

  bool Available() const override { return available_; }
  std::vector<HidDeviceInfo> Enumerate() override;
  std::unique_ptr<IHidDevice> Open(const std::string& path, OpenError* error) override;
  int RemovalFd() override { return watcher_.Fd(); }
  std::vector<std::string> TakeRemovals() override { return watcher_.TakeRemovals(); }

 private:
  bool available_ = false;
  CUdevWatcher watcher_;
};

}  // namespace halvor
