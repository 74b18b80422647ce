#pragma once
#include <memory>
#include <string>

#include "sim-device/device_identity.h"
#include "sim-device/transport.h"

namespace halvor::simdevice {

// A HID device made through /dev/uhid: the kernel's HID core and hidraw
// serve it as any other, with no USB underneath (so no port location).
// Null and one line in *error when it cannot be made: the module not
// loaded, no permission.
std::unique_ptr<IDeviceTransport> MakeUhidTransport(const DeviceIdentity& identity,
                                                    const std::string& node, std::string* error);

}  // namespace halvor::simdevice
