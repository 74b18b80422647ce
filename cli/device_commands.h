#pragma once
#include <iosfwd>
#include <string>
#include <vector>

#include "cli/commands.h"

namespace halvor::cli {

// Options shared by the commands that talk to a device.
struct DeviceOptions {
  bool simulate = false;
  double wait_seconds = 0;              // how long to wait for the device to appear
  std::vector<std::string> sim_faults;  // "KIND[=ARG]" as given on the command line
  bool sim_usb_timing = false;
  double sim_speed = 1.0;     // clock speed of a simulated run (tests)
  std::string sim_flash_out;  // write the simulated flash here afterwards
  std::string sim_bus_time;   // write the bus model's time for the run here afterwards
  bool no_start = false;      // program: stop after a matching verification
  bool pack = false;          // program: contiguous data as fewer, longer records
  bool progress = false;      // draw a progress bar on `err`
};

int RunProgram(const std::string& hexPath, const DeviceOptions& options, std::ostream& out,
               std::ostream& err);
int RunVersion(const DeviceOptions& options, std::ostream& out, std::ostream& err);
int RunList(const DeviceOptions& options, std::ostream& out, std::ostream& err);
// Says, for each interface of the target, whether it is usable and, when it
// is not, why and how to fix it. Exit 0 when a usable interface is present.
int RunDoctor(const DeviceOptions& options, std::ostream& out, std::ostream& err);

}  // namespace halvor::cli
