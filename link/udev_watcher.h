#pragma once
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "link/hid_backend.h"

struct udev;
struct udev_monitor;

namespace halvor {

// Watches the hidraw subsystem for removed devices through a libudev monitor.
// Where no udev daemon runs (containers, minimal systems) the monitor simply
// never reports anything; nothing else depends on it.
class CUdevWatcher {
 public:
  // One device event: its action ("add", "remove", ...) and device node.
  struct Event {
    std::string action;
    std::string node;
  };
  // Takes the next waiting event without blocking; false when none waits.
  using Receive = std::function<bool(Event*)>;

  // The udev monitor of the hidraw subsystem.
  CUdevWatcher();
  // Events from another source that makes `fd` readable while they wait, for
  // systems (and tests) where the monitor cannot be fed.
  CUdevWatcher(int fd, Receive receive);
  ~CUdevWatcher();
  CUdevWatcher(const CUdevWatcher&) = delete;
  CUdevWatcher& operator=(const CUdevWatcher&) = delete;

  // Non-blocking descriptor that becomes readable when events wait; -1 when
  // no monitor could be set up.
  int Fd() const { return fd_; }
  // As IHidBackend::SetRemovalWaker. With a waker set, a thread of the
  // watcher's own waits on the descriptor and takes in the events as they
  // come; without one, nothing waits and TakeRemovals alone looks.
  void SetWaker(RemovalWaker waker);
  // Drains the waiting events and returns the device nodes of the removals
  // since the last call.
  std::vector<std::string> TakeRemovals();

 private:
  bool ReceiveFromMonitor(Event* event);
  // Takes in the events waiting on the descriptor; under mutex_.
  void Drain();
  void Watch(int stop);
  void StopWatching();

  std::mutex mutex_;
  std::mutex setting_;  // one SetWaker at a time: it starts and stops the thread
  udev* udev_ = nullptr;
  udev_monitor* monitor_ = nullptr;
  int fd_ = -1;
  Receive receive_;
  std::vector<std::string> removed_;  // taken in, not yet taken out
  RemovalWaker waker_;
  std::thread watching_;
  int stop_write_ = -1;  // written to end the thread
};

}  // namespace halvor
