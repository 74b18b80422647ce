#include "sim/sim_bus.h"

#include <algorithm>
#include <cstdio>

#include "protocol/commands.h"

namespace halvor {
namespace {

// Devices listed before the bootloaders. The first two share one of their
// IDs, so a search that checks only the vendor or only the product picks
// them.
HidDeviceInfo OtherDevice(int i) {
  HidDeviceInfo info;
  info.path = "sim:hidraw-other-" + std::to_string(i);
  info.port = "2-" + std::to_string(i + 1);
  switch (i) {
    case 0:
      info.vendor_id = TargetVendorId;
      info.product_id = 0x0006;
      info.product = "Simulated companion interface";
      break;
    case 1:
      info.vendor_id = 0x7A30;
      info.product_id = TargetProductId;
      info.product = "Simulated keyboard";
      break;
    default:
      info.vendor_id = static_cast<uint16_t>(0x0F00 + i);
      info.product_id = static_cast<uint16_t>(0x1000 + i);
      info.product = "Simulated input device " + std::to_string(i);
      break;
  }
  return info;
}

// The `device`-th bootloader (from 1): the first keeps the one path a single
// simulated device has always had; they sit on the ports of one hub.
HidDeviceInfo Bootloader(int device) {
  HidDeviceInfo info;
  info.path = CSimBackend::kTargetPath;
  if (device > 1) {
    info.path += '-';
    info.path += std::to_string(device);
  }
  info.vendor_id = TargetVendorId;
  info.product_id = TargetProductId;
  info.product = "Simulated bootloader";
  info.port = "1-1." + std::to_string(device);
  char serial[16];
  std::snprintf(serial, sizeof serial, "SIM%04d", device);
  info.serial = serial;
  return info;
}

// What the `device`-th bootloader is asked for: the faults meant for every
// device and those meant for it alone.
SimOptions OptionsFor(const SimOptions& all, int device) {
  SimOptions mine = all;
  mine.faults.clear();
  for (const SimFault& f : all.faults) {
    if (f.device == 0 || f.device == static_cast<uint32_t>(device)) mine.faults.push_back(f);
  }
  // Each its own noise, the first the noise one device has always made.
  mine.seed = all.seed + static_cast<uint32_t>(device - 1);
  return mine;
}

class CSimTargetHandle : public IHidDevice {
 public:
  CSimTargetHandle(std::shared_ptr<CSimBus> bus, CSimInterface& device, uint64_t generation)
      : bus_(std::move(bus)), device_(device), generation_(generation) {}
  IoStatus Write(const uint8_t* report, size_t length) override {
    return device_.Write(generation_, report, length);
  }
  IoStatus Read(uint8_t* destination, size_t capacity, uint32_t timeoutMs, size_t* got) override {
    return device_.Read(generation_, destination, capacity, timeoutMs, got);
  }
  void InterruptRead() override { device_.InterruptRead(generation_); }

 private:
  std::shared_ptr<CSimBus> bus_;  // keeps the device alive while the handle is
  CSimInterface& device_;
  uint64_t generation_;
};

// Another device: takes whatever it is sent and never has anything to say.
class CSimOtherHandle : public IHidDevice {
 public:
  explicit CSimOtherHandle(std::shared_ptr<CSimBus> bus) : bus_(std::move(bus)) {}
  IoStatus Write(const uint8_t*, size_t) override { return IoStatus::Ok; }
  IoStatus Read(uint8_t*, size_t, uint32_t timeoutMs, size_t* got) override {
    *got = 0;
    bus_->clock().SleepMs(timeoutMs);
    return IoStatus::Timeout;
  }

 private:
  std::shared_ptr<CSimBus> bus_;
};

}  // namespace

CSimBus::CSimBus(const CClock& clock, const SimOptions& options)
    : clock_(clock), other_devices_(std::max(0, options.other_devices)) {
  const int count = std::clamp(options.devices, 1, CSimBackend::kMaxDevices);
  for (int k = 1; k <= count; ++k) {
    devices_.push_back(
        std::make_unique<CSimInterface>(clock, OptionsFor(options, k), Bootloader(k), notices_));
  }
}

CSimInterface* CSimBus::device(int device) const {
  if (device < 1 || device > device_count()) return nullptr;
  return devices_[static_cast<size_t>(device - 1)].get();
}

std::vector<HidDeviceInfo> CSimBus::Enumerate() {
  std::vector<HidDeviceInfo> list;
  for (int i = 0; i < other_devices_; ++i) list.push_back(OtherDevice(i));
  for (const auto& device : devices_) {
    if (device->Present()) list.push_back(device->info());
  }
  return list;
}

std::unique_ptr<IHidDevice> CSimBus::Open(const std::string& path, OpenError* error) {
  OpenError why = OpenError::NotFound;
  std::unique_ptr<IHidDevice> handle;
  for (int i = 0; i < other_devices_ && !handle; ++i) {
    if (path == OtherDevice(i).path) {
      why = OpenError::None;
      handle = std::make_unique<CSimOtherHandle>(shared_from_this());
    }
  }
  for (const auto& device : devices_) {
    if (handle || path != device->info().path) continue;
    uint64_t generation = 0;
    if (device->Open(&why, &generation)) {
      handle = std::make_unique<CSimTargetHandle>(shared_from_this(), *device, generation);
    }
  }
  if (error != nullptr) *error = why;
  return handle;
}

}  // namespace halvor
