#include "link/access_advice.h"

namespace halvor {

// Windows opens a HID device for any user without a rule or driver of our
// own. What refuses the open is another program that holds the device
// without sharing it (a second halvor-cli, a terminal or test tool), or the
// system itself for a keyboard or mouse, which this device is not.
std::string PermissionProblemText(const std::string& path) {
  return "Cannot open " + path +
         ": access denied. Another program holds the device open; close it and try again.";
}

std::string AccessAdviceText() {
  return "Windows needs no driver or rule for this device: an interface that may not be opened "
         "is held by another program.\nClose the other program (another halvor-cli, or a tool "
         "that talks to the device),\nthen try again; replug the device if that does not help.";
}

}  // namespace halvor
