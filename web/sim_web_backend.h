#pragma once
#include <memory>
#include <string>
#include <vector>

#include "link/hid_backend.h"
#include "sim/sim_backend.h"

namespace halvor {

// The simulated bootloader behind the page's link. The page has one thread:
// a read that waited for the device's answer would keep that answer (and
// every event) from coming, so reads here never wait; the page steps the
// engine again on its timer instead.
class CWebSimBackend : public IHidBackend {
 public:
  explicit CWebSimBackend(std::unique_ptr<CSimBackend> sim) : sim_(std::move(sim)) {}

  bool Available() const override { return sim_->Available(); }
  std::vector<HidDeviceInfo> Enumerate() override { return sim_->Enumerate(); }
  std::unique_ptr<IHidDevice> Open(const std::string& path, OpenError* error) override;
  void SetRemovalWaker(RemovalWaker waker) override { sim_->SetRemovalWaker(std::move(waker)); }
  std::vector<std::string> TakeRemovals() override { return sim_->TakeRemovals(); }

  CSimBackend& sim() { return *sim_; }

 private:
  std::unique_ptr<CSimBackend> sim_;
};

}  // namespace halvor
