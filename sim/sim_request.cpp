#include "sim/sim_request.h"

namespace halvor {

std::string SimRequest::Resolve(SimOptions* out) const {
  if (!simulate) {
    // The clock's speed is left out: a real device's run has no simulated
    // clock to speed up, and a script may pass it either way.
    if (!faults.empty() || usb_timing || !flash_out.empty() || !bus_time.empty() || devices != 1) {
      return "--sim-* options need --simulate";
    }
    return "";
  }
  SimOptions options;
  options.usb_timing = usb_timing;
  options.devices = devices;
  std::string why;
  if (!ParseSimFaults(faults, &options.faults, &why)) return "bad --sim-fault " + why;
  if (std::string problem = SimOptionsProblem(options); !problem.empty()) return problem;
  *out = options;
  return "";
}

}  // namespace halvor
