/*
 * Wraps each device the inner backend opens so that its reads are made with a zero timeout
 * whatever the caller asks, while writes go through unchanged.
 */
#include "link/no_wait_backend.h"

namespace halvor {
namespace {

class CNoWaitDevice : public IHidDevice {
 public:
  explicit CNoWaitDevice(std::unique_ptr<IHidDevice> inner) : inner_(std::move(inner)) {}
  IoStatus Write(const uint8_t* report, size_t length) override {
    return inner_->Write(report, length);
  }
  // The caller's timeout is ignored; the inner read gets 0, so it returns at once with whatever
  // report is waiting.
  IoStatus Read(uint8_t* destination, size_t capacity, uint32_t, size_t* got) override {
    return inner_->Read(destination, capacity, 0, got);
  }

 private:
  std::unique_ptr<IHidDevice> inner_;
};

}  // namespace

std::unique_ptr<IHidDevice> CNoWaitBackend::Open(const std::string& path, OpenError* error) {
  std::unique_ptr<IHidDevice> device = inner_.Open(path, error);
  // A failed open passes on null, with `error` as the inner backend set it.
  if (!device) return nullptr;
  return std::make_unique<CNoWaitDevice>(std::move(device));
}

}  // namespace halvor
