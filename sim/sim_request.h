#pragma once
#include <string>
#include <vector>

#include "sim/sim_backend.h"

namespace halvor {

// The simulator's options as a command line gives them, before they are
// checked: halvor-cli and the window declare them once
// (sim/sim_cli_options.h) and resolve them here, so that both say the same
// about the same mistake.
struct SimRequest {
  bool simulate = false;            // --simulate
  int devices = 1;                  // --sim-devices
  std::vector<std::string> faults;  // --sim-fault "KIND[=ARG][@K]" as given
  bool usb_timing = false;          // --sim-usb-timing
  double speed = 1.0;               // --sim-speed: clock speed of a simulated run (tests)
  std::string flash_out;            // --sim-flash-out
  std::string bus_time;             // --sim-bus-time
  std::string flash_in;             // --sim-flash-in: what every device's flash holds at the start

  // The simulator these options describe, in *out; or one line saying what
  // is wrong (a --sim-* option without --simulate, a bad fault, a device
  // count out of range, a --sim-flash-in file that cannot be read or has
  // problems) and *out untouched. Without --simulate there is
  // nothing to describe: "" and *out untouched.
  std::string Resolve(SimOptions* out) const;
};

}  // namespace halvor
