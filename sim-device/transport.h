#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace halvor::simdevice {

// Frame data of one report: what the device's firmware sees of it.
constexpr size_t kReportData = 64;
using ReportData = std::vector<uint8_t>;

// One side of the virtual board: the kernel HID device that the host's
// programs open, made by /dev/uhid or by a USB gadget. It carries reports
// only; the bootloader behind it is the simulator's.
class IDeviceTransport {
 public:
  virtual ~IDeviceTransport() = default;
  // "uhid" or "gadget", for messages.
  virtual const char* Name() const = 0;
  // Where the host finds it, once known ("/dev/hidraw3", "UDC dummy_udc.0");
  // "" while it is not. Called by the main thread now and then until it
  // answers, since the kernel makes the node a moment after the device.
  virtual std::string Where() = 0;
  // Readable when the host has sent something.
  virtual int Fd() const = 0;
  // Takes what waits without blocking and appends each output report's frame
  // data to `*reports` (the report ID as this transport delivers it is
  // already taken off). False when the transport failed: the device is no
  // longer on the bus.
  virtual bool TakeOutput(std::vector<ReportData>* reports) = 0;
  // Sends one input report of `count` frame bytes (at most 64). May wait for
  // the host to take an earlier one, but gives up once *stop is set. False
  // when it was not sent. Called by one thread while another takes output.
  virtual bool SendInput(const uint8_t* data, size_t count, const std::atomic<bool>& stop) = 0;
  // Takes the device off the bus: a USB disconnect. Once is enough; later
  // calls do nothing.
  virtual void Leave() = 0;
};

// The frame data in an output report as a transport hands it over. uhid
// passes on what the host wrote, report-ID byte first; usbhid takes a 0
// report ID off before the report goes over USB, so a gadget gets only the
// data. A device without numbered reports sees nothing of an ID either
// way, but a host that wrote another ID sends it as data, as a board on
// USB would get it. More than 64 bytes of data cannot be one report: the
// rest is cut off as the board's endpoint would.
ReportData FrameDataOfOutput(const uint8_t* report, size_t size, bool reportIdFirst);

// The report descriptor both transports present: a vendor-defined
// collection with one 64-byte input and one 64-byte output report, no
// report IDs.
const std::vector<uint8_t>& ReportDescriptor();

}  // namespace halvor::simdevice
