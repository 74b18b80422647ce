/*
 * The simulator as a HID backend: each call is passed on to one shared CSimBus, which holds the
 * numbered bootloaders and their removal notices. Per-device queries look the device up by its
 * 1-based number, and any number out of range gets an empty value instead of a failure. Flash
 * files are written one per device, in list order, and SimOptionsProblem checks the options before
 * a backend is built from them.
 */
#include "sim/sim_backend.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <utility>

#include "common/utf8_path.h"
#include "sim/sim_bus.h"

namespace halvor {

// The bus is shared because every handle it opens holds it too, so open devices outlive the
// backend.
CSimBackend::CSimBackend(const CClock& clock, SimOptions options)
    : bus_(std::make_shared<CSimBus>(clock, options)) {}

CSimBackend::~CSimBackend() = default;

std::vector<HidDeviceInfo> CSimBackend::Enumerate() { return bus_->Enumerate(); }

std::unique_ptr<IHidDevice> CSimBackend::Open(const std::string& path, OpenError* error) {
  return bus_->Open(path, error);
}

void CSimBackend::SetRemovalWaker(RemovalWaker waker) { bus_->SetRemovalWaker(std::move(waker)); }

std::vector<std::string> CSimBackend::TakeRemovals() { return bus_->TakeRemovals(); }

int CSimBackend::DeviceCount() const { return bus_->device_count(); }

HidDeviceInfo CSimBackend::DeviceInfo(int device) const {
  const CSimInterface* d = bus_->device(device);
  return d != nullptr ? d->info() : HidDeviceInfo{};
}

std::vector<uint8_t> CSimBackend::Flash(int device) const {
  const CSimInterface* d = bus_->device(device);
  return d != nullptr ? d->Flash() : std::vector<uint8_t>{};
}

SimStats CSimBackend::Stats(int device) const {
  const CSimInterface* d = bus_->device(device);
  return d != nullptr ? d->Stats() : SimStats{};
}

bool CSimBackend::DevicePresent(int device) const {
  CSimInterface* d = bus_->device(device);
  return d != nullptr && d->Present();
}

// Example: with three devices and "out.bin", the files are out.bin.1, out.bin.2 and out.bin.3.
std::vector<std::string> CSimBackend::FlashFilePaths(const std::string& path) const {
  if (DeviceCount() == 1) return {path};
  std::vector<std::string> paths;
  for (int k = 1; k <= DeviceCount(); ++k) paths.push_back(path + "." + std::to_string(k));
  return paths;
}

bool CSimBackend::WriteFlashFile(const std::string& path, std::string* error) const {
  const std::vector<std::string> paths = FlashFilePaths(path);
  for (size_t i = 0; i < paths.size(); ++i) {
    // Index i maps to device i+1. The first failure stops the loop, so later files are not
    // written.
    if (!WriteDeviceFlash(static_cast<int>(i) + 1, paths[i], error)) return false;
  }
  return true;
}

bool CSimBackend::WriteDeviceFlash(int device, const std::string& path, std::string* error) const {
  std::vector<uint8_t> flash = Flash(device);
  // An empty copy only comes from a device number with no device.
  if (flash.empty()) {
    if (error != nullptr) *error = "no simulated device " + std::to_string(device);
    return false;
  }
  // errno is cleared so that only an error set while opening or writing gets reported.
  errno = 0;
  std::ofstream file(PathFromUtf8(path), std::ios::binary | std::ios::trunc);
  int why = errno;
  bool ok = file.is_open();
  if (ok) {
    file.write(reinterpret_cast<const char*>(flash.data()),
               static_cast<std::streamsize>(flash.size()));
    file.close();
    ok = !file.fail();
    why = errno;
  }
  // Stream failures that set no errno are reported as EIO.
  if (why == 0) why = EIO;
  if (!ok && error != nullptr) *error = "cannot write " + path + ": " + std::strerror(why);
  return ok;
}

std::string SimOptionsProblem(const SimOptions& options) {
  const int most = CSimBackend::kMaxDevices;
  if (options.devices < 1 || options.devices > most) {
    return "the simulated device count must be 1 to " + std::to_string(most) + ", not " +
           std::to_string(options.devices);
  }
  for (const SimFault& f : options.faults) {
    // Device 0 means every device, so it always passes. The count was checked first, so the cast
    // cannot wrap.
    if (f.device > static_cast<uint32_t>(options.devices)) {
      return "simulator fault '" + SimFaultText(f) + "' is meant for device " +
             std::to_string(f.device) + ", but there " +
             (options.devices == 1 ? "is 1" : "are " + std::to_string(options.devices));
    }
  }
  return "";
}

}  // namespace halvor
