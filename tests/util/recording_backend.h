#pragma once
// A backend that passes everything through to another and keeps every output
// report the host writes, in order: what the device receives on the wire.
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "link/hid_backend.h"

namespace halvor::test {

class CRecordingBackend : public IHidBackend {
 public:
  explicit CRecordingBackend(IHidBackend& inner) : inner_(inner) {}

  bool Available() const override { return inner_.Available(); }
  std::vector<HidDeviceInfo> Enumerate() override { return inner_.Enumerate(); }
  std::unique_ptr<IHidDevice> Open(const std::string& path, OpenError* error) override {
    std::unique_ptr<IHidDevice> device = inner_.Open(path, error);
    if (!device) return nullptr;
    return std::make_unique<CDevice>(std::move(device), this);
  }
  void SetRemovalWaker(RemovalWaker waker) override { inner_.SetRemovalWaker(std::move(waker)); }
  std::vector<std::string> TakeRemovals() override { return inner_.TakeRemovals(); }

  // Every report written so far, report ID first, 65 bytes each.
  std::vector<std::vector<uint8_t>> Reports() const {
    std::lock_guard lock(mutex_);
    return reports_;
  }

 private:
  class CDevice : public IHidDevice {
   public:
    CDevice(std::unique_ptr<IHidDevice> inner, CRecordingBackend* owner)
        : inner_(std::move(inner)), owner_(owner) {}
    IoStatus Write(const uint8_t* report, size_t length) override {
      {
        std::lock_guard lock(owner_->mutex_);
        owner_->reports_.emplace_back(report, report + length);
      }
      return inner_->Write(report, length);
    }
    IoStatus Read(uint8_t* destination, size_t capacity, uint32_t timeoutMs, size_t* got) override {
      return inner_->Read(destination, capacity, timeoutMs, got);
    }

   private:
    std::unique_ptr<IHidDevice> inner_;
    CRecordingBackend* owner_;
  };

  IHidBackend& inner_;
  mutable std::mutex mutex_;
  std::vector<std::vector<uint8_t>> reports_;
};

}  // namespace halvor::test
