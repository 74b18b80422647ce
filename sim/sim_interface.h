#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "common/clock.h"
#include "link/hid_backend.h"
#include "sim/sim_backend.h"
#include "sim/sim_device.h"
#include "sim/sim_notices.h"

namespace halvor {

// One simulated bootloader as the host sees it on USB: whether its interface
// is present, its open handles, the input reports waiting for the host and
// when each may be read. Each has its own lock, so devices side by side never
// wait for one another. Time is lazy: nothing runs in the background; every
// call first brings the state up to the clock's now.
class CSimInterface {
 public:
  static constexpr size_t kReportData = 64;
  // Input reports a hidraw node buffers for its reader before dropping more.
  static constexpr size_t kQueueLimit = 64;
  // Unread reports of noise at most, with the garbage fault.
  static constexpr size_t kGarbageWaiting = 4;

  // `options` holds only the faults meant for this device.
  CSimInterface(const CClock& clock, const SimOptions& options, HidDeviceInfo info,
                CSimNotices& notices);

  const HidDeviceInfo& info() const { return info_; }
  bool Present();
  // On success, the generation the new handle belongs to.
  bool Open(OpenError* error, uint64_t* generation);
  std::vector<uint8_t> Flash() const;
  SimStats Stats() const;

  // For handles opened while the device was in its `generation`-th stay in
  // the bootloader; those of an earlier stay fail.
  IoStatus Write(uint64_t generation, const uint8_t* report, size_t length);
  IoStatus Read(uint64_t generation, uint8_t* destination, size_t capacity, uint32_t timeoutMs,
                size_t* got);
  // Ends a Read in progress, or the next one, at once with nothing read.
  void InterruptRead(uint64_t generation);

 private:
  struct Report {
    uint32_t due;
    bool garbage;
    uint8_t bytes[kReportData];
  };

  void AdvanceLocked(uint32_t now);
  void LeaveLocked(bool comesBack, uint32_t at);
  void QueueReplyLocked(const SimReply& reply, uint32_t ready);
  void PushLocked(const uint8_t* bytes, uint32_t due, bool garbage = false);

  const CClock& clock_;
  const SimOptions options_;
  const HidDeviceInfo info_;
  CSimNotices& notices_;
  const uint32_t denied_opens_wanted_;
  const bool garbage_;

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  CSimDevice device_;
  bool present_ = true;
  uint64_t generation_ = 0;
  bool returning_ = false;
  bool arriving_ = false;  // absent because it has not been plugged in yet
  uint32_t return_at_ = 0;
  std::deque<Report> queue_;
  uint32_t out_free_ = 0;  // with USB timing: when the OUT pipe takes the next report
  uint32_t in_free_ = 0;   // and when the IN pipe is free for the next one
  uint32_t next_garbage_ = 0;
  bool interrupted_ = false;  // the reader is wanted elsewhere
  std::mt19937 random_;
  uint32_t denied_ = 0;
};

}  // namespace halvor
