#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/clock.h"
#include "link/hid_backend.h"
#include "sim/sim_faults.h"

namespace halvor {

struct SimOptions {
  std::vector<SimFault> faults;
  // Bootloaders side by side, each with its own flash, node and port
  // (1 to CSimBackend::kMaxDevices).
  int devices = 1;
  // Model USB full speed (one 64-byte report per millisecond each way) and
  // the time the device spends erasing and writing its flash.
  bool usb_timing = false;
  // HID interfaces of other devices, listed before the target.
  int other_devices = 0;
  uint8_t version_major = 1, version_minor = 2;
  uint32_t seed = 1;  // for the garbage fault's random bytes
  // What every device's flash window holds at the start, address 0x9D000000
  // first (kFlashSize bytes); null: erased. Shared, since each device copies
  // it into a flash of its own.
  std::shared_ptr<const std::vector<uint8_t>> flash;
};

struct SimStats {
  std::array<uint32_t, 256> frames_by_code{};  // whole frames received, by first payload byte
  uint32_t frames = 0;                         // whole frames received
  uint32_t bad_frames = 0;                     // frames dropped for a bad CRC or overflow
  uint32_t reports_in = 0;                     // output reports the device took in
  uint32_t reports_out = 0;                    // input reports the host read
  uint32_t replies = 0;                        // reply frames sent
  uint32_t reply_reports = 0;                  // input reports those replies took
  uint64_t work_ms = 0;                        // modelled erase and write time (USB timing)
  uint32_t garbage_reports = 0;                // unasked reports of random bytes sent
  uint32_t resets = 0;                         // times the device came back into its bootloader
  uint32_t opens = 0;                          // successful opens of the target
  uint32_t denied_opens = 0;

  // With USB timing, the bus model's own time for everything so far: one
  // millisecond for each report in either direction, plus the device's
  // modelled erase and write times. The simulated bus keeps exactly to this
  // schedule, so a host that loses no time between reports takes exactly
  // this long; what a run takes beyond it is the host's.
  uint64_t ModelMs() const { return uint64_t{reports_in} + reply_reports + work_ms; }
};

// One line saying what is wrong with `options` (a device count out of range,
// a fault meant for a device that is not there), or "" when nothing is.
std::string SimOptionsProblem(const SimOptions& options);

class CSimBus;

// The simulated bootloader as a HID backend: lists the target 7A31:0005
// (after any other devices) and answers the loader protocol from behind it,
// with its own 5 MiB flash at 0x9D000000. With `devices` above 1 it lists
// that many bootloaders, each a device of its own; one that fails or leaves
// does not disturb the others. Devices are numbered from 1 in list order.
// Thread-safe: one thread may read and write an open device while another
// enumerates, opens or inspects, and each device may have its own worker.
class CSimBackend : public IHidBackend {
 public:
  static constexpr uint32_t kFlashSize = 0x500000;
  // How long after the start command the device is back in its bootloader.
  static constexpr uint32_t kRestartMs = 2000;
  // The first device's path; the K-th of several has "-K" after it. Mixed
  // case on purpose: removal notices are matched ignoring case, and tests
  // should prove it.
  static constexpr const char* kTargetPath = "sim:HidRaw-7A31-0005";
  // Each device holds its own 5 MiB of flash.
  static constexpr int kMaxDevices = 16;

  explicit CSimBackend(const CClock& clock, SimOptions options = {});
  ~CSimBackend() override;
  CSimBackend(const CSimBackend&) = delete;
  CSimBackend& operator=(const CSimBackend&) = delete;

  bool Available() const override { return true; }
  std::vector<HidDeviceInfo> Enumerate() override;
  std::unique_ptr<IHidDevice> Open(const std::string& path, OpenError* error) override;
  void SetRemovalWaker(RemovalWaker waker) override;
  std::vector<std::string> TakeRemovals() override;

  int DeviceCount() const;
  // The device's node path, port and serial as Enumerate lists them, also
  // while it is away. Out of range: an empty HidDeviceInfo.
  HidDeviceInfo DeviceInfo(int device) const;
  std::string DevicePath(int device) const { return DeviceInfo(device).path; }
  // The first device's path.
  std::string TargetPath() const { return DevicePath(1); }

  // A copy of the device's whole flash window, address 0x9D000000 first
  // (empty for a device that is not there).
  std::vector<uint8_t> Flash(int device = 1) const;
  SimStats Stats(int device = 1) const;
  // Whether the device is listed right now (it is not while it runs its
  // application or after it vanished).
  bool DevicePresent(int device = 1) const;

  // The files WriteFlashFile(path) writes: `path` itself for one device;
  // for several, PATH.1, PATH.2, ... in list order.
  std::vector<std::string> FlashFilePaths(const std::string& path) const;
  // Writes every device's flash window to its file of FlashFilePaths(path);
  // stops at the first file that fails and says which in *error.
  bool WriteFlashFile(const std::string& path, std::string* error) const;
  // Writes one device's flash window to `path`.
  bool WriteDeviceFlash(int device, const std::string& path, std::string* error) const;

 private:
  std::shared_ptr<CSimBus> bus_;
};

}  // namespace halvor
