#include "sim/sim_backend.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "sim/sim_bus.h"

namespace halvor {

CSimBackend::CSimBackend(const CClock& clock, SimOptions options)
    : bus_(std::make_shared<CSimBus>(clock, std::move(options))) {}

CSimBackend::~CSimBackend() = default;

std::vector<HidDeviceInfo> CSimBackend::Enumerate() { return bus_->Enumerate(); }

std::unique_ptr<IHidDevice> CSimBackend::Open(const std::string& path, OpenError* error) {
  return bus_->Open(path, error);
}

int CSimBackend::RemovalFd() { return bus_->RemovalFd(); }

std::vector<std::string> CSimBackend::TakeRemovals() { return bus_->TakeRemovals(); }

std::vector<uint8_t> CSimBackend::Flash() const { return bus_->Flash(); }

bool CSimBackend::WriteFlashFile(const std::string& path, std::string* error) const {
  std::vector<uint8_t> flash = Flash();
  std::FILE* file = std::fopen(path.c_str(), "wb");
  bool ok = file != nullptr && std::fwrite(flash.data(), 1, flash.size(), file) == flash.size();
  int why = errno;
  if (file != nullptr && std::fclose(file) != 0 && ok) {
    ok = false;
    why = errno;
  }
  if (!ok && error != nullptr) *error = "cannot write " + path + ": " + std::strerror(why);
  return ok;
}

SimStats CSimBackend::Stats() const { return bus_->Stats(); }

bool CSimBackend::DevicePresent() const { return bus_->DevicePresent(); }

std::string CSimBackend::TargetPath() const { return kTargetPath; }

}  // namespace halvor
