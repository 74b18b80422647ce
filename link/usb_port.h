#pragma once
#include <string>

namespace halvor {

// The USB port location of the device behind a device node: the sysname of
// its USB device in udev ("1-1.4": bus 1, root port 1, hub port 4). Empty
// when the node does not exist, is not a character device or does not sit
// on USB. udev reads this from sysfs, so no udev daemon is needed.
std::string UsbPortOfNode(const std::string& node);

}  // namespace halvor
