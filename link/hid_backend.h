#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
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
// A device whose reports are not the bootloader's 64 bytes of data is told apart too: it has
// the IDs but is another device (or another interface of it), which no retry will make usable.
enum class OpenError { None, AccessDenied, NotFound, WrongReports, Other };

// Result of one report transfer. A time-out and an error are different
// results: an error means the device is gone or broken.
enum class IoStatus { Ok, Timeout, Error };

// An open HID interface. Write and Read are called by one thread at a time (the engine's
// worker, or the link's owner while no worker runs); InterruptRead by any.
class IHidDevice {
 public:
  virtual ~IHidDevice() = default;
  // Blocks a bounded time. One report, ID first (65 bytes): Ok, Timeout (not sent), Error (gone).
  virtual IoStatus Write(const uint8_t* report, size_t length) = 0;
  // Blocks <= timeoutMs. One report's data, no ID, in `*got` bytes: Ok, Timeout, Error (gone).
  virtual IoStatus Read(uint8_t* destination, size_t capacity, uint32_t timeoutMs, size_t* got) = 0;
  // Never blocks; any thread. The Read under way (or the next) ends now as a Timeout, if it can.
  virtual void InterruptRead() {}
};

// Called whenever removal notices wait, on the thread that noticed them, with the backend's
// notice lock held: it must not call back into the backend, only arrange for TakeRemovals
// (the window posts itself a queued call).
using RemovalWaker = std::function<void()>;

// A source of HID interfaces: hidapi on real hardware, or the simulated bootloader. Any thread
// may call it, and Enumerate and Open run on several at once (--all, --watch: a thread a board).
class IHidBackend {
 public:
  virtual ~IHidBackend() = default;
  // Never blocks; any thread. False when the HID library could not start: nothing is found.
  virtual bool Available() const = 0;
  // Blocks briefly; any threads at once. The interfaces present, every ID, in enumeration order.
  virtual std::vector<HidDeviceInfo> Enumerate() = 0;
  // Blocks briefly; any threads at once. Those of Enumerate() with these IDs: a backend that
  // has to ask each device for more than its IDs (a serial number) asks only these.
  virtual std::vector<HidDeviceInfo> EnumerateMatching(uint16_t vendorId, uint16_t productId) {
    std::vector<HidDeviceInfo> found = Enumerate();
    std::erase_if(found, [&](const HidDeviceInfo& info) {
      return info.vendor_id != vendorId || info.product_id != productId;
    });
    return found;
  }
  // Blocks briefly; any threads at once. The interface at `path`, or null and `*error` why.
  virtual std::unique_ptr<IHidDevice> Open(const std::string& path, OpenError* error) = 0;
  // Blocks briefly; any thread. `waker` (null: none) is called from now on, and at once when
  // notices wait already; once this returns, the waker it replaced is never called again.
  virtual void SetRemovalWaker(RemovalWaker waker) = 0;
  // Never blocks; any thread. The device paths removed since the last call, oldest first.
  virtual std::vector<std::string> TakeRemovals() = 0;
};

}  // namespace halvor
