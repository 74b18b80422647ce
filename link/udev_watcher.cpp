#include "link/udev_watcher.h"

#include <fcntl.h>
#include <libudev.h>

#include <cstring>

namespace halvor {

CUdevWatcher::CUdevWatcher() {
  udev_ = udev_new();
  if (udev_ == nullptr) return;
  monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
  if (monitor_ == nullptr) return;
  if (udev_monitor_filter_add_match_subsystem_devtype(monitor_, "hidraw", nullptr) < 0 ||
      udev_monitor_enable_receiving(monitor_) < 0) {
    udev_monitor_unref(monitor_);
    monitor_ = nullptr;
    return;
  }
  int fd = udev_monitor_get_fd(monitor_);
  if (fd < 0) return;
  // Both the window's socket notifier and the CLI's poll drain it until it
  // would block; a blocking socket would stall them on the last read.
  int flags = fcntl(fd, F_GETFL, 0);
  if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  fd_ = fd;
}

CUdevWatcher::~CUdevWatcher() {
  if (monitor_ != nullptr) udev_monitor_unref(monitor_);
  if (udev_ != nullptr) udev_unref(udev_);
}

std::vector<std::string> CUdevWatcher::TakeRemovals() {
  std::vector<std::string> removed;
  std::lock_guard<std::mutex> lock(mutex_);
  if (monitor_ == nullptr || fd_ < 0) return removed;
  while (udev_device* device = udev_monitor_receive_device(monitor_)) {
    const char* action = udev_device_get_action(device);
    const char* node = udev_device_get_devnode(device);
    if (action != nullptr && node != nullptr && std::strcmp(action, "remove") == 0) {
      removed.emplace_back(node);
    }
    udev_device_unref(device);
  }
  return removed;
}

}  // namespace halvor
