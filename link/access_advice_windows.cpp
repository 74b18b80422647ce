#include "link/access_advice.h"

namespace halvor {

// Windows opens a HID device for any user without a rule or driver of our
// own, and Halvor opens it shared for reading and writing, so a program that
// merely has the device open too (a second halvor-cli, a terminal) does not
// stand in the way. What refuses the open is a program that opened the
// device for itself alone, without sharing it, or a driver or policy that
// keeps it from this user (as the system keeps keyboards and mice).
std::string PermissionProblemText(const std::string& path) {
  return "Cannot open " + path +
         ": access denied. Another program has opened the device without sharing it, or a "
         "driver or policy keeps it from this user; close programs that use the device and "
         "replug it.";
}

std::string AccessAdviceText() {
  return "Windows needs no driver or rule for this device, and Halvor shares it with other "
         "programs that share it too.\nAn interface that may not be opened is held by a "
         "program that did not share it (a tool that talks to the device),\nor kept from this "
         "user by a driver or a policy. Close such programs and replug the device; if that does "
         "not help, ask who looks after the machine's device policies.";
}

}  // namespace halvor
