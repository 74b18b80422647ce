#include "sim-device/transport.h"

#include <algorithm>

namespace halvor::simdevice {

ReportData FrameDataOfOutput(const uint8_t* report, size_t size, bool reportIdFirst) {
  if (reportIdFirst && size > 0 && report[0] == 0) {
    ++report;
    --size;
  }
  return ReportData(report, report + std::min(size, kReportData));
}

const std::vector<uint8_t>& ReportDescriptor() {
  static const std::vector<uint8_t> descriptor = {
      0x06, 0x00, 0xFF,  // Usage Page (vendor defined 0xFF00)
      0x09, 0x01,        // Usage (1)
      0xA1, 0x01,        // Collection (Application)
      0x15, 0x00,        //   Logical Minimum (0)
      0x26, 0xFF, 0x00,  //   Logical Maximum (255)
      0x75, 0x08,        //   Report Size (8 bits)
      0x95, 0x40,        //   Report Count (64)
      0x09, 0x01,        //   Usage (1)
      0x81, 0x02,        //   Input (Data, Variable, Absolute)
      0x95, 0x40,        //   Report Count (64)
      0x09, 0x02,        //   Usage (2)
      0x91, 0x02,        //   Output (Data, Variable, Absolute)
      0xC0,              // End Collection
  };
  return descriptor;
}

}  // namespace halvor::simdevice
