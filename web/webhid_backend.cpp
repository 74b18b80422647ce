#include "web/webhid_backend.h"

#include <algorithm>
#include <cstring>

namespace halvor {
namespace {

// A device's reports pile up only while nobody reads them (between runs, or
// from a broken device that sends unasked); past this many the oldest go, as
// a HID driver's own buffer would drop them.
constexpr size_t kQueueMax = 1024;
constexpr size_t kReportData = 64;

class CWebHidDevice : public IHidDevice {
 public:
  CWebHidDevice(std::shared_ptr<CWebHidBackend::Device> device, CWebHidBackend::SendFunction send)
      : device_(std::move(device)), send_(send) {
    device_->open = true;
    // What came in before this open belongs to no request of ours, as a
    // freshly opened node starts with an empty buffer.
    device_->reports.clear();
  }
  ~CWebHidDevice() override { device_->open = false; }

  IoStatus Write(const uint8_t* report, size_t length) override {
    if (device_->gone || length < 1) return IoStatus::Error;
    // A send that failed since the last write counts against this one; the
    // engine sends the frame again on its schedule.
    const bool failed = std::exchange(device_->write_failed, false);
    // The report ID (0) travels apart from the data in WebHID.
    send_(device_->id, report + 1, std::min(length - 1, kReportData));
    return failed ? IoStatus::Error : IoStatus::Ok;
  }

  IoStatus Read(uint8_t* destination, size_t capacity, uint32_t, size_t* got) override {
    *got = 0;
    if (!device_->reports.empty()) {
      const std::vector<uint8_t>& report = device_->reports.front();
      const size_t n = std::min(capacity, report.size());
      std::memcpy(destination, report.data(), n);
      device_->reports.pop_front();
      *got = n;
      return IoStatus::Ok;
    }
    // Nothing queued: the page cannot wait here (the report would arrive as
    // an event on this very thread), so it is a time-out at once.
    return device_->gone ? IoStatus::Error : IoStatus::Timeout;
  }

 private:
  std::shared_ptr<CWebHidBackend::Device> device_;
  CWebHidBackend::SendFunction send_;
};

}  // namespace

CWebHidBackend::Device* CWebHidBackend::Find(int id) {
  auto it = devices_.find(id);
  return it == devices_.end() ? nullptr : it->second.get();
}

void CWebHidBackend::AddDevice(int id, uint16_t vendorId, uint16_t productId,
                               const std::string& product) {
  auto device = std::make_shared<Device>();
  device->id = id;
  device->info.path = PathOf(id);
  device->info.vendor_id = vendorId;
  device->info.product_id = productId;
  device->info.product = product;
  // A device that comes back (the same WebHID object, opened again) is a new
  // one for us; a handle still held on the old one stays with it.
  devices_[id] = std::move(device);
}

void CWebHidBackend::InputReport(int id, const uint8_t* data, size_t length) {
  Device* device = Find(id);
  if (device == nullptr || device->gone || !device->open) return;
  if (device->reports.size() >= kQueueMax) device->reports.pop_front();
  device->reports.emplace_back(data, data + std::min(length, kReportData));
}

void CWebHidBackend::SendFailed(int id) {
  if (Device* device = Find(id)) device->write_failed = true;
}

void CWebHidBackend::Removed(int id) {
  Device* device = Find(id);
  if (device == nullptr || device->gone) return;
  device->gone = true;
  removals_.push_back(device->info.path);
  if (waker_) waker_();
}

bool CWebHidBackend::InUse(int id) const {
  auto it = devices_.find(id);
  return it != devices_.end() && it->second->open && !it->second->gone;
}

std::vector<HidDeviceInfo> CWebHidBackend::Enumerate() {
  std::vector<HidDeviceInfo> list;
  for (const auto& [id, device] : devices_) {
    if (!device->gone) list.push_back(device->info);
  }
  return list;
}

std::unique_ptr<IHidDevice> CWebHidBackend::Open(const std::string& path, OpenError* error) {
  for (const auto& [id, device] : devices_) {
    if (device->info.path != path || device->gone) continue;
    if (error != nullptr) *error = OpenError::None;
    return std::make_unique<CWebHidDevice>(device, send_);
  }
  if (error != nullptr) *error = OpenError::NotFound;
  return nullptr;
}

std::vector<std::string> CWebHidBackend::TakeRemovals() {
  std::vector<std::string> taken;
  taken.swap(removals_);
  return taken;
}

}  // namespace halvor
