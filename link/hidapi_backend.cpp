#include "link/hidapi_backend.h"

#include <hidapi/hidapi.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace halvor {
namespace {

// Product strings are informational; anything outside ASCII shows as '?'.
std::string Narrow(const wchar_t* text) {
  std::string out;
  if (text == nullptr) return out;
  for (; *text != 0; ++text) out += (*text > 0 && *text < 0x80) ? static_cast<char>(*text) : '?';
  return out;
}

class CHidapiDevice : public IHidDevice {
 public:
  explicit CHidapiDevice(hid_device* device) : device_(device) {}
  ~CHidapiDevice() override { hid_close(device_); }

  IoStatus Write(const uint8_t* report, size_t length) override {
    // hidraw hands the report to the USB core, which gives up on an
    // interrupt or control transfer after its own time-out (5 s), so this
    // returns within a bounded time even when the device stops listening.
    int n = hid_write(device_, report, length);
    return n < 0 ? IoStatus::Error : IoStatus::Ok;
  }

  IoStatus Read(uint8_t* destination, size_t capacity, uint32_t timeoutMs, size_t* got) override {
    *got = 0;
    int timeout =
        timeoutMs > static_cast<uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(timeoutMs);
    int n = hid_read_timeout(device_, destination, capacity, timeout);
    if (n < 0) return IoStatus::Error;
    if (n == 0) return IoStatus::Timeout;
    *got = static_cast<size_t>(n);
    return IoStatus::Ok;
  }

 private:
  hid_device* device_;
};

}  // namespace

CHidapiBackend::CHidapiBackend() { available_ = hid_init() == 0; }

CHidapiBackend::~CHidapiBackend() {
  if (available_) hid_exit();
}

std::vector<HidDeviceInfo> CHidapiBackend::Enumerate() {
  std::vector<HidDeviceInfo> found;
  if (!available_) return found;
  hid_device_info* list = hid_enumerate(0, 0);
  for (hid_device_info* it = list; it != nullptr; it = it->next) {
    HidDeviceInfo info;
    info.path = it->path != nullptr ? it->path : "";
    info.vendor_id = it->vendor_id;
    info.product_id = it->product_id;
    info.product = Narrow(it->product_string);
    found.push_back(std::move(info));
  }
  hid_free_enumeration(list);
  return found;
}

std::unique_ptr<IHidDevice> CHidapiBackend::Open(const std::string& path, OpenError* error) {
  if (error != nullptr) *error = OpenError::None;
  if (!available_) {
    if (error != nullptr) *error = OpenError::NotFound;
    return nullptr;
  }
  if (hid_device* device = hid_open_path(path.c_str())) {
    return std::make_unique<CHidapiDevice>(device);
  }
  // hidapi keeps only a text for its failure and errno may have been
  // overwritten while it built that text, so ask the node itself why.
  OpenError why = OpenError::Other;
  if (access(path.c_str(), R_OK | W_OK) != 0) {
    if (errno == EACCES || errno == EPERM) {
      why = OpenError::AccessDenied;
    } else if (errno == ENOENT || errno == ENODEV || errno == ENXIO) {
      why = OpenError::NotFound;
    }
  }
  if (error != nullptr) *error = why;
  return nullptr;
}

}  // namespace halvor
