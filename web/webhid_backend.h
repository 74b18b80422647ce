#pragma once
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "link/hid_backend.h"

namespace halvor {

// The link's backend in the browser: the HID devices that the page's script
// has from WebHID (navigator.hid), each known by a number the script gave it.
// Everything runs on the page's one thread. The script opens a device before
// it is listed here (WebHID's open is asynchronous), sends the output reports
// this backend hands it (sendReport with report ID 0), and puts each input
// report into the device's read queue as its inputreport event comes; a read
// never waits, it takes what is queued. The disconnect event is the removal
// notice.
class CWebHidBackend : public IHidBackend {
 public:
  // Where output reports go: the script's sendReport for device `id`, with
  // the 64 data bytes (the report ID is not part of them).
  using SendFunction = void (*)(int id, const uint8_t* data, size_t length);

  explicit CWebHidBackend(SendFunction send) : send_(send) {}

  // The script has this device open and ready.
  void AddDevice(int id, uint16_t vendorId, uint16_t productId, const std::string& product);
  // An input report arrived (its data bytes, without the report ID).
  void InputReport(int id, const uint8_t* data, size_t length);
  // A sendReport failed: the next write to the device reports an error.
  void SendFailed(int id);
  // The device left (WebHID's disconnect event): reads fail from now on, and
  // the removal notice waits for TakeRemovals.
  void Removed(int id);
  // Whether the link holds device `id` open right now.
  bool InUse(int id) const;

  static std::string PathOf(int id) { return "webhid:" + std::to_string(id); }

  bool Available() const override { return true; }
  std::vector<HidDeviceInfo> Enumerate() override;
  std::unique_ptr<IHidDevice> Open(const std::string& path, OpenError* error) override;
  // The page looks for removals after every event it handles; a waker, when
  // set, is called as the disconnect event is handed in.
  void SetRemovalWaker(RemovalWaker waker) override { waker_ = std::move(waker); }
  std::vector<std::string> TakeRemovals() override;

  // What one device is: its reads, its failed writes and whether it is there.
  struct Device {
    int id = 0;
    HidDeviceInfo info;
    std::deque<std::vector<uint8_t>> reports;
    bool write_failed = false;
    bool gone = false;
    bool open = false;  // a handle of the link holds it
  };

 private:
  Device* Find(int id);

  SendFunction send_;
  // Shared with the handles, which may outlive a removal.
  std::map<int, std::shared_ptr<Device>> devices_;
  std::vector<std::string> removals_;
  RemovalWaker waker_;
};

}  // namespace halvor
