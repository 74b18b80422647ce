/*
 * Defines the simulated device's command-line options and checks the parsed values before a device
 * is made. DefineDeviceOptions binds each option to a field of DeviceArgs and adds the shared sim
 * fault and flash options. ResolveDeviceArgs runs after parsing: it wants exactly one of --uhid
 * and --gadget, checks the serial with SerialProblem, resolves the sim request into SimOptions and
 * refuses a deny-open fault. Each check returns a one-line problem text, with the empty string
 * meaning none.
 */
#include "sim-device/device_options.h"

#include <cstdlib>

#include "sim/sim_cli_options.h"

namespace halvor::simdevice {

void DefineDeviceOptions(CLI::App& app, DeviceArgs& args) {
  app.add_flag("--uhid", args.uhid, "Make the device through /dev/uhid (needs the uhid module)");
  // expected(0, 1) lets --gadget come with no value, which its help text takes as the first free
  // controller.
  args.gadget_option =
      app.add_option("--gadget", args.udc,
                     "Make a USB gadget on the device controller UDC, or the first free one "
                     "(needs configfs, libcomposite and usb_f_hid)")
          ->type_name("[UDC]")
          ->expected(0, 1);
  app.add_option("--serial", args.serial,
                 "The device's serial number, as halvor-cli list shows it and --serial picks it "
                 "(default SIM0001)")
      ->type_name("SERIAL");
  AddSimFaultOption(&app, args.sim);
  AddSimFlashInOption(&app, args.sim);
  AddSimFlashOutOption(&app, args.sim);
  app.add_flag("--stay", args.stay,
               "Stay on the bus after the start command (back in the bootloader two seconds "
               "later) instead of leaving it as a board that starts its application does");
  app.add_option("--leave-after", args.leave_after,
                 "Leave the bus SECONDS after coming, whatever the device is doing (a pulled "
                 "cable)")
      ->type_name("SECONDS")
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            char* end = nullptr;
            const double seconds = std::strtod(text.c_str(), &end);
            // The end checks refuse empty text and trailing characters, e.g. "5s" leaves end at
            // 's'; the negated range test also refuses NaN.
            if (end == text.c_str() || *end != '\0' || !(seconds > 0 && seconds <= 86400)) {
              return "not a number of seconds above 0 and at most 86400";
            }
            return "";
          },
          ""));
  // Another uhid node, for tests.
  app.add_option("--uhid-node", args.uhid_node)->group("");
}

std::string SerialProblem(const std::string& serial) {
  // uhid keeps 63 bytes of it; the host shows control characters as '?'.
  if (serial.empty() || serial.size() > 63) return "--serial must be 1 to 63 characters long";
  for (const char c : serial) {
    if (c < 0x20 || c > 0x7E) return "--serial must be printable ASCII";
  }
  return "";
}

std::string ResolveDeviceArgs(const DeviceArgs& args, SimOptions* options) {
  // Equal means both were given or neither was.
  if (args.uhid == args.gadget()) return "give one of --uhid and --gadget";
  if (std::string problem = SerialProblem(args.serial); !problem.empty()) return problem;
  SimRequest sim = args.sim;
  // Set on a copy, so args.sim itself stays as parsed.
  sim.simulate = true;
  SimOptions resolved;
  if (std::string problem = sim.Resolve(&resolved); !problem.empty()) return problem;
  for (const SimFault& fault : resolved.faults) {
    if (fault.kind == SimFault::Kind::DenyOpen) {
      return "--sim-fault deny-open has no meaning here: on a real system the kernel and the "
             "udev rule decide who may open the device";
    }
  }
  *options = resolved;
  return "";
}

}  // namespace halvor::simdevice
