#pragma once
#include <memory>
#include <string>
#include <vector>

#include "link/hid_backend.h"

namespace halvor {

// Another backend whose reads never wait: for a front end with one thread
// (the page), where a read that waited for the device's answer would keep
// that answer, and every event, from coming; it steps the engine again on
// its timer instead. Everything else is the inner backend's.
class CNoWaitBackend : public IHidBackend {
 public:
  explicit CNoWaitBackend(IHidBackend& inner) : inner_(inner) {}

  bool Available() const override { return inner_.Available(); }
  std::vector<HidDeviceInfo> Enumerate() override { return inner_.Enumerate(); }
  std::unique_ptr<IHidDevice> Open(const std::string& path, OpenError* error) override;
  void SetRemovalWaker(RemovalWaker waker) override { inner_.SetRemovalWaker(std::move(waker)); }
  std::vector<std::string> TakeRemovals() override { return inner_.TakeRemovals(); }

 private:
  IHidBackend& inner_;
};

}  // namespace halvor
