#pragma once
#include <string>

namespace halvor::simdevice {

// What the virtual board tells the host about itself.
struct DeviceIdentity {
  std::string serial;
  std::string manufacturer = "Halvor";
  std::string product = "Halvor simulated bootloader";
};

}  // namespace halvor::simdevice
