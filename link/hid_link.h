#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/clock.h"
#include "link/hid_backend.h"

namespace halvor {

// Which of the interfaces with the wanted IDs to open. Empty fields do not
// narrow the choice.
struct HidChoice {
  std::string path;  // exactly this node, as Enumerate lists it
  std::string port;  // the interface at this USB port location
  // Refuse (Several) when more than one interface is left to choose from,
  // rather than take the first: a station with several boards attached must
  // not program one picked by enumeration order.
  bool only = false;
  // The interface whose device has this serial number: unlike the path or
  // the port, it follows the board from socket to socket.
  std::string serial{};

  // Whether `info` is at the chosen path and port and has the chosen serial
  // number (its IDs are not looked at).
  bool Fits(const HidDeviceInfo& info) const {
    return (path.empty() || info.path == path) && (port.empty() || info.port == port) &&
           (serial.empty() || info.serial == serial);
  }
};

// The line for an interface with the bootloader's IDs whose reports are not
// its 64 bytes of data (OpenError::WrongReports).
std::string WrongReportsText(const std::string& path);

enum class HidOpenStatus {
  Opened,
  NotFound,      // no interface with the IDs (and the chosen path, port or serial) is attached
  AccessDenied,  // it is there, but opening it was refused for lack of rights
  Several,       // `only` was asked and more than one interface fits
  Failed,        // it is there, but could not be opened for another reason (Problems() may say)
};

struct HidOpenResult {
  HidOpenStatus status = HidOpenStatus::NotFound;
  HidDeviceInfo device;                // Opened: the interface now open
  std::vector<HidDeviceInfo> matches;  // every interface that fit the choice, in list order
};

// Finds the bootloader among the HID interfaces, holds it open and moves
// frames to and from it as 64-byte reports. Open/Close run on the window
// thread, Read/Write on the worker; the engine never closes or reopens the
// link while its worker may use it.
class CHidLink {
 public:
  static constexpr size_t kReportData = 64;
  static constexpr uint32_t kReadTimeoutMs = 100;

  // How long Open keeps trying an interface that refuses with a permission
  // error: right after a device appears, udev may not have set its rights yet.
  static constexpr uint32_t kAccessRetryMs = 1500;
  static constexpr uint32_t kAccessFirstBackoffMs = 50;

  explicit CHidLink(IHidBackend& backend, const CClock& clock = SystemClock());
  ~CHidLink();

  // Opens the first interface whose IDs match. On failure, Problems() holds
  // the lines the front end shows with the device-not-found message.
  bool Open(uint32_t vendorId, uint32_t productId);
  // Opens the interface `choice` names among those whose IDs match. The first
  // that fits and opens wins (unless `choice.only` refuses several); one that
  // refuses for lack of rights is tried again for a while, as Open does, and
  // then named in Problems().
  HidOpenResult Open(uint32_t vendorId, uint32_t productId, const HidChoice& choice);
  void Close();
  bool IsOpen() const { return opened_.load(); }
  bool MatchesDevicePath(const std::string& text) const;
  std::string DevicePath() const;
  // The interface last opened, as enumeration listed it (path, port, serial).
  // Like the path, it stays after Close.
  HidDeviceInfo OpenedDevice() const;
  // Extra lines explaining the last failed Open (e.g. a permission problem).
  std::vector<std::string> Problems() const;

  // Writes `length` bytes as reports of 64 data bytes, 0xFF-padded. Returns 1
  // when the last report was written, 0 when nothing was written or it failed.
  int Write(const uint8_t* data, int32_t length);
  // One input report: 64 when it arrived within 100 ms, else 0.
  uint16_t Read(uint8_t* destination);
  // From another thread: a Read in progress (or the next one) returns 0 at
  // once instead of waiting out its 100 ms, where the backend can cut it
  // short; a request built meanwhile then goes out without that wait.
  void InterruptRead();
  // What the last Read met (Timeout or Error when it returned 0; Error also
  // when the link was closed).
  IoStatus LastReadStatus() const { return last_read_.load(); }
  // True while the link is open and every read for at least `ms` has failed
  // rather than timed out: a device pulled without a removal notice (no udev
  // daemon) shows itself this way.
  bool ReadsFailingFor(uint32_t ms) const;
  // How long both front ends let reads fail before taking the device as gone.
  static constexpr uint32_t kGoneAfterFailingMs = 300;
  // The first failure among the reports of the last Write, Ok if none failed.
  IoStatus LastWriteStatus() const { return last_write_.load(); }

  // While *stop is true, Write sends no further reports of its frame, so a
  // worker asked to stop is not held up by the rest of a long frame.
  void SetStopFlag(const std::atomic<bool>* stop) { stop_ = stop; }

  // Interfaces whose IDs match, in enumeration order.
  std::vector<HidDeviceInfo> Enumerate(uint32_t vendorId, uint32_t productId) const;

 private:
  HidOpenResult OpenOnce(uint32_t vendorId, uint32_t productId, const HidChoice& choice);
  void SetDevice(std::unique_ptr<IHidDevice> device);
  void NoteRead(IoStatus status);

  IHidBackend& backend_;
  const CClock& clock_;
  // Held around every use of device_: Close waits for a read or write in
  // progress instead of releasing the device under it.
  std::mutex io_mutex_;
  std::unique_ptr<IHidDevice> device_;
  // The open device for InterruptRead, which must not wait for io_mutex_
  // (the read holds it); set and cleared under both locks.
  std::mutex interrupt_mutex_;
  IHidDevice* interruptible_ = nullptr;
  const std::atomic<bool>* stop_ = nullptr;
  std::atomic<bool> opened_{false};
  std::atomic<IoStatus> last_read_{IoStatus::Ok};
  std::atomic<bool> reads_failing_{false};
  std::atomic<uint32_t> failing_since_{0};  // clock tick of the first failed read in a row
  std::atomic<IoStatus> last_write_{IoStatus::Ok};
  mutable std::mutex path_mutex_;
  HidDeviceInfo opened_device_;
  std::vector<std::string> problems_;
};

}  // namespace halvor
