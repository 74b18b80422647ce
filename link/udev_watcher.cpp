#include "link/udev_watcher.h"

#include <fcntl.h>
#include <libudev.h>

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
  receive_ = [this](Event* event) { return ReceiveFromMonitor(event); };
}

CUdevWatcher::CUdevWatcher(int fd, Receive receive) : fd_(fd), receive_(std::move(receive)) {}

CUdevWatcher::~CUdevWatcher() {
  if (monitor_ != nullptr) udev_monitor_unref(monitor_);
  if (udev_ != nullptr) udev_unref(udev_);
}

bool CUdevWatcher::ReceiveFromMonitor(Event* event) {
  udev_device* device = udev_monitor_receive_device(monitor_);
  if (device == nullptr) return false;
  const char* action = udev_device_get_action(device);
  const char* node = udev_device_get_devnode(device);
  event->action = action != nullptr ? action : "";
  event->node = node != nullptr ? node : "";
  udev_device_unref(device);
  return true;
}

std::vector<std::string> CUdevWatcher::TakeRemovals() {
  std::vector<std::string> removed;
  std::lock_guard<std::mutex> lock(mutex_);
  if (fd_ < 0 || !receive_) return removed;
  Event event;
  while (receive_(&event)) {
    if (event.action == "remove" && !event.node.empty()) removed.push_back(event.node);
  }
  return removed;
}

}  // namespace halvor
