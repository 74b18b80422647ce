#include "link/hidapi_backend.h"

#include <hidapi/hidapi.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <mutex>
#include <set>

#include "link/system_hid.h"
#include "link/usb_port.h"

namespace halvor {
namespace {

// hidapi keeps its last error for enumerating and opening in one global
// string, which each hid_enumerate and hid_open_path frees and replaces: two
// threads doing either at once (--all, --watch: a board thread opens while
// another lists) can free it twice. Those calls, and hid_close, take turns;
// reads and writes on different devices keep their errors per device and
// need no lock.
std::mutex& HidapiGlobalsMutex() {
  static std::mutex mutex;
  return mutex;
}

// A device string (serial number, product) as UTF-8 that is safe to print in
// a tab-separated line or a log: control characters read as '?', what is no
// character at all as U+FFFD, and no more than a string descriptor can hold.
std::string Narrow(const wchar_t* text) {
  constexpr size_t kMaxCharacters = 126;
  std::string out;
  if (text == nullptr) return out;
  for (size_t n = 0; text[n] != 0 && n < kMaxCharacters; ++n) {
    // wchar_t is signed on some targets; anything negative is no character.
    const long long value = static_cast<long long>(text[n]);
    uint32_t c = value < 0 || value > 0x10FFFF ? 0xFFFD : static_cast<uint32_t>(value);
    if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;  // a lone UTF-16 half
    if (c < 0x20 || (c >= 0x7F && c < 0xA0)) c = '?';
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

class CHidapiDevice : public IHidDevice {
 public:
  explicit CHidapiDevice(hid_device* device) : device_(device) {}
  ~CHidapiDevice() override {
    std::lock_guard lock(HidapiGlobalsMutex());
    hid_close(device_);
  }

  IoStatus Write(const uint8_t* report, size_t length) override {
    // hidraw hands the report to the USB core, which gives up on an
    // interrupt or control transfer after its own time-out (5 s), so this
    // returns within a bounded time even when the device stops listening.
    // A report that did not go out whole did not go out.
    int n = hid_write(device_, report, length);
    return n < 0 || static_cast<size_t>(n) < length ? IoStatus::Error : IoStatus::Ok;
  }

  IoStatus Read(uint8_t* destination, size_t capacity, uint32_t timeoutMs, size_t* got) override {
    *got = 0;
    int timeout =
        timeoutMs > static_cast<uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(timeoutMs);
    int n = hid_read_timeout(device_, destination, capacity, timeout);
    if (n < 0) return IoStatus::Error;
    if (n == 0) return IoStatus::Timeout;
    *got = std::min(static_cast<size_t>(n), capacity);
    return IoStatus::Ok;
  }

 private:
  hid_device* device_;
};

}  // namespace

CHidapiBackend::CHidapiBackend()
    : CHidapiBackend(UsbPortOfNode, std::make_unique<CUdevWatcher>()) {}

CHidapiBackend::CHidapiBackend(PortLookup portOf, std::unique_ptr<CUdevWatcher> watcher)
    : port_of_(std::move(portOf)), watcher_(std::move(watcher)) {
  available_ = hid_init() == 0;
}

CHidapiBackend::~CHidapiBackend() {
  if (available_) hid_exit();
}

std::vector<HidDeviceInfo> CHidapiBackend::Enumerate() {
  std::vector<HidDeviceInfo> found;
  if (!available_) return found;
  {
    std::lock_guard lock(HidapiGlobalsMutex());
    hid_device_info* list = hid_enumerate(0, 0);
    std::set<std::string> seen;
    for (hid_device_info* it = list; it != nullptr; it = it->next) {
      if (it->path == nullptr || it->path[0] == 0) continue;
      if (!seen.insert(it->path).second) continue;
      HidDeviceInfo info;
      info.path = it->path;
      info.vendor_id = it->vendor_id;
      info.product_id = it->product_id;
      info.product = Narrow(it->product_string);
      info.serial = Narrow(it->serial_number);
      found.push_back(std::move(info));
    }
    hid_free_enumeration(list);
  }
  if (port_of_) {
    for (HidDeviceInfo& info : found) info.port = port_of_(info.path);
  }
  return found;
}

std::unique_ptr<IHidDevice> CHidapiBackend::Open(const std::string& path, OpenError* error) {
  if (error != nullptr) *error = OpenError::None;
  if (!available_) {
    if (error != nullptr) *error = OpenError::NotFound;
    return nullptr;
  }
  errno = 0;
  hid_device* device = nullptr;
  {
    std::lock_guard lock(HidapiGlobalsMutex());
    device = hid_open_path(path.c_str());
  }
  if (device != nullptr) return std::make_unique<CHidapiDevice>(device);
  // hidapi keeps only a text for its failure, and building that text may
  // have overwritten the errno of the failed open. An errno that names a
  // cause is the open's own (nothing else on that path sets those); any
  // other, and the node itself is asked.
  int why = errno;
  if (why != EACCES && why != EPERM && why != ENOENT && why != ENODEV && why != ENXIO) {
    why = access(path.c_str(), R_OK | W_OK) == 0 ? 0 : errno;
  }
  OpenError result = OpenError::Other;
  if (why == EACCES || why == EPERM) {
    result = OpenError::AccessDenied;
  } else if (why == ENOENT || why == ENODEV || why == ENXIO) {
    result = OpenError::NotFound;
  }
  if (error != nullptr) *error = result;
  return nullptr;
}

std::unique_ptr<IHidBackend> MakeSystemHidBackend() { return std::make_unique<CHidapiBackend>(); }

bool SystemHidHasPorts() { return true; }

}  // namespace halvor
