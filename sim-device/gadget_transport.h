#pragma once
#include <memory>
#include <string>

#include "sim-device/device_identity.h"
#include "sim-device/transport.h"

namespace halvor::simdevice {

// Where the kernel's USB gadget configuration lives.
struct GadgetPlaces {
  std::string configfs = "/sys/kernel/config";
  std::string udc_class = "/sys/class/udc";
};

// A USB device with one HID function, made through configfs and bound to
// the USB device controller `udc` (empty: the first one no gadget holds).
// On a machine with the dummy_hcd loopback controller the machine itself
// is the USB host that enumerates it, as it would a board on a cable.
// Null and one line in *error when it cannot be made: configfs or the
// modules missing, no controller free, no permission.
std::unique_ptr<IDeviceTransport> MakeGadgetTransport(const DeviceIdentity& identity,
                                                      const std::string& udc,
                                                      const GadgetPlaces& places,
                                                      std::string* error);

}  // namespace halvor::simdevice
