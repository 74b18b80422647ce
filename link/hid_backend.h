#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace halvor {

// One HID interface as enumeration shows it.
struct HidDeviceInfo {
  std::string path;
  uint16_t vendor_id = 0;
  uint16_t product_id = 0;
  std::string product;  // product string, informational
  // Where the device is plugged in: the USB bus and port chain ("1-1.4"). It
  // names the socket, not the board, so it stays the same across replugs and
  // is what a fixture on a production line knows. Empty when unknown.
  std::string port{};
  // The device's serial number; empty when it has none.
  std::string serial{};
};

// Why an open failed: a permission problem is told apart, because on Linux it
// means a missing udev rule (or udev not having set the rights yet).
enum class OpenError { None, AccessDenied, NotFound, Other };

// Result of one report transfer. A time-out and an error are different
// results: an error means the device is gone or broken.
enum class IoStatus { Ok, Timeout, Error };

// An open HID interface. Used by one thread at a time.
class IHidDevice {
 public:
  virtual ~IHidDevice() = default;
  // Writes one output report: `length` bytes, report ID first (65 for us).
  // Returns within a bounded time.
  virtual IoStatus Write(const uint8_t* report, size_t length) = 0;
  // Reads one input report's data (without the report ID) into `destination`,
  // waiting at most `timeoutMs` milliseconds; `*got` is the byte count on Ok.
  virtual IoStatus Read(uint8_t* destination, size_t capacity, uint32_t timeoutMs, size_t* got) = 0;
  // From another thread: a Read in progress, or the next one, returns at
  // once as a time-out with nothing read. A backend that cannot cut a read
  // short lets it run out its time instead.
  virtual void InterruptRead() {}
};

// A source of HID interfaces: hidapi on real hardware, or the simulated
// bootloader.
class IHidBackend {
 public:
  virtual ~IHidBackend() = default;
  // False when the HID library could not be initialised: nothing is found.
  virtual bool Available() const = 0;
  // Present interfaces in enumeration order.
  virtual std::vector<HidDeviceInfo> Enumerate() = 0;
  virtual std::unique_ptr<IHidDevice> Open(const std::string& path, OpenError* error) = 0;
  // Removal notices: a descriptor that becomes readable while notices wait
  // (-1 when this backend gives none), and the device paths removed since the
  // last call. Safe to call from any one thread.
  virtual int RemovalFd() = 0;
  virtual std::vector<std::string> TakeRemovals() = 0;
};

}  // namespace halvor
