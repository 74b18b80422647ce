#include "link/udev_watcher.h"

#include <fcntl.h>
#include <libudev.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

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
  // Both the watching thread and a caller of TakeRemovals drain it until it
  // would block; a blocking socket would stall them on the last read.
  int flags = fcntl(fd, F_GETFL, 0);
  if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  fd_ = fd;
  receive_ = [this](Event* event) { return ReceiveFromMonitor(event); };
}

CUdevWatcher::CUdevWatcher(int fd, Receive receive) : fd_(fd), receive_(std::move(receive)) {}

CUdevWatcher::~CUdevWatcher() {
  {
    std::lock_guard<std::mutex> setting(setting_);
    StopWatching();
  }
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

void CUdevWatcher::Drain() {
  if (fd_ < 0 || !receive_) return;
  Event event;
  while (receive_(&event)) {
    if (event.action == "remove" && !event.node.empty()) removed_.push_back(event.node);
  }
}

std::vector<std::string> CUdevWatcher::TakeRemovals() {
  std::lock_guard<std::mutex> lock(mutex_);
  Drain();
  std::vector<std::string> removed;
  removed.swap(removed_);
  return removed;
}

void CUdevWatcher::SetWaker(RemovalWaker waker) {
  // The thread calls the waker under the lock; once it is stopped, the old
  // waker is called no more.
  std::lock_guard<std::mutex> setting(setting_);
  StopWatching();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    waker_ = std::move(waker);
    if (!waker_) return;
    Drain();
    if (!removed_.empty()) waker_();
  }
  if (fd_ < 0) return;
  int stop[2];
  if (pipe2(stop, O_CLOEXEC) != 0) return;
  try {
    watching_ = std::thread([this, read_end = stop[0]] { Watch(read_end); });
    stop_write_ = stop[1];
  } catch (const std::system_error&) {
    // No thread to spare: no notices then, as where no udev daemon runs; a
    // device pulled during a transfer still shows itself by failing reads.
    close(stop[0]);
    close(stop[1]);
  }
}

void CUdevWatcher::Watch(int stop) {
  for (;;) {
    pollfd watched[2] = {{fd_, POLLIN, 0}, {stop, POLLIN, 0}};
    if (poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (watched[1].revents != 0) break;
    // A monitor socket in error would be readable for ever: stop watching
    // rather than spin (TakeRemovals still looks when called).
    if ((watched[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) break;
    if ((watched[0].revents & POLLIN) == 0) continue;
    std::lock_guard<std::mutex> lock(mutex_);
    Drain();
    if (!removed_.empty() && waker_) waker_();
  }
  close(stop);
}

void CUdevWatcher::StopWatching() {
  if (!watching_.joinable()) return;
  const char stop = 1;
  ssize_t written = write(stop_write_, &stop, 1);
  (void)written;
  watching_.join();
  close(stop_write_);
  stop_write_ = -1;
}

}  // namespace halvor
