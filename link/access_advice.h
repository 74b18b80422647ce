#pragma once
// What to tell a user whose device is attached but may not be opened. The
// reason differs by platform: on Linux the hidraw node needs the udev rule
// that grants access; Windows needs no rule, but refuses a device that
// another program holds open for itself. One file per platform
// (access_advice_udev.cpp, access_advice_windows.cpp).
#include <string>

namespace halvor {

// The one line shown when the device at `path` is there but may not be
// opened: what stands in the way and what to do.
std::string PermissionProblemText(const std::string& path);

// The longer advice `doctor` gives after it found such a device.
std::string AccessAdviceText();

}  // namespace halvor
