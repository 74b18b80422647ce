#pragma once
#include <string>

namespace halvor {

// The udev rule that grants the logged-in user access to the bootloader's
// hidraw node. Without it the node belongs to root and opening it fails with
// a permission error; the front ends print these texts to say how to fix it.
inline constexpr const char* kUdevRuleFile = "packaging/70-halvor.rules";
inline constexpr const char* kUdevRuleLine =
    "SUBSYSTEM==\"hidraw\", ATTRS{idVendor}==\"7a31\", ATTRS{idProduct}==\"0005\", "
    "TAG+=\"uaccess\"";
inline constexpr const char* kUdevInstallCommand =
    "sudo cp packaging/70-halvor.rules /etc/udev/rules.d/ && "
    "sudo udevadm control --reload && sudo udevadm trigger";

// The line shown when the device is there but may not be opened.
inline std::string PermissionProblemText(const std::string& path) {
  return "Cannot open " + path + ": permission denied. Install the udev rule " + kUdevRuleFile +
         " (" + kUdevInstallCommand + ") and replug the device.";
}

}  // namespace halvor
