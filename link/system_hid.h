#pragma once
#include <memory>

#include "link/hid_backend.h"

namespace halvor {

// The real HID interfaces of the platform the program runs on: hidapi and
// udev on Linux, the setup services and hid.dll on Windows.
std::unique_ptr<IHidBackend> MakeSystemHidBackend();

// Whether devices have a port location stable across replugs here (--port).
bool SystemHidHasPorts();

}  // namespace halvor
