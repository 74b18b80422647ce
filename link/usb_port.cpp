#include "link/usb_port.h"

#include <libudev.h>
#include <sys/stat.h>

namespace halvor {

std::string UsbPortOfNode(const std::string& node) {
  struct stat st {};
  // By device number rather than by the node's name: a rule may have renamed
  // the node or the caller may hold a symlink to it.
  if (stat(node.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return "";
  udev* context = udev_new();
  if (context == nullptr) return "";
  std::string port;
  if (udev_device* device = udev_device_new_from_devnum(context, 'c', st.st_rdev)) {
    // The parent is owned by its child: no unref of its own.
    udev_device* usb = udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_device");
    if (usb != nullptr) {
      if (const char* name = udev_device_get_sysname(usb)) port = name;
    }
    udev_device_unref(device);
  }
  udev_unref(context);
  return port;
}

}  // namespace halvor
