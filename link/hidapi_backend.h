#pragma once
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "link/hid_backend.h"
#include "link/udev_watcher.h"

namespace halvor {

// Real HID interfaces through hidapi's hidraw backend, with removals reported
// by a udev monitor and each interface's USB port looked up in udev.
class CHidapiBackend : public IHidBackend {
 public:
  // The USB port location of a device node ("" when unknown).
  using PortLookup = std::function<std::string(const std::string& node)>;

  CHidapiBackend();
  CHidapiBackend(PortLookup portOf, std::unique_ptr<CUdevWatcher> watcher);
  ~CHidapiBackend() override;
  CHidapiBackend(const CHidapiBackend&) = delete;
  CHidapiBackend& operator=(const CHidapiBackend&) = delete;

  bool Available() const override { return available_; }
  // Each node once: hidapi lists a node once per top-level collection of its
  // report descriptor, but it is one interface to open.
  std::vector<HidDeviceInfo> Enumerate() override;
  std::unique_ptr<IHidDevice> Open(const std::string& path, OpenError* error) override;
  void SetRemovalWaker(RemovalWaker waker) override { watcher_->SetWaker(std::move(waker)); }
  std::vector<std::string> TakeRemovals() override { return watcher_->TakeRemovals(); }

 private:
  bool available_ = false;
  PortLookup port_of_;
  std::unique_ptr<CUdevWatcher> watcher_;
};

}  // namespace halvor
