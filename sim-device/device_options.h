#pragma once
#include <CLI/CLI.hpp>
#include <string>

#include "sim/sim_backend.h"
#include "sim/sim_request.h"

namespace halvor::simdevice {

// halvor-sim-device's command line. The simulator's options are
// halvor-cli's own (sim/sim_cli_options.h, SimRequest), so that a fault or a
// flash file means the same behind a kernel device as with --simulate.
struct DeviceArgs {
  bool uhid = false;
  std::string udc;  // --gadget's controller; empty: the first free one
  std::string serial = "SIM0001";
  SimRequest sim;
  bool stay = false;
  double leave_after = 0;
  std::string uhid_node = "/dev/uhid";

  bool gadget() const { return gadget_option != nullptr && gadget_option->count() > 0; }
  CLI::Option* gadget_option = nullptr;
};

// Every option, bound to `args`.
void DefineDeviceOptions(CLI::App& app, DeviceArgs& args);

// After parsing: one line saying what is wrong (no transport or two, a
// serial the host could not list as given, a fault no kernel device can
// show), or "" and the simulator's options in *options.
std::string ResolveDeviceArgs(const DeviceArgs& args, SimOptions* options);

// Why `serial` cannot be the device's serial number, or "". It is what
// `halvor-cli list` shows and `--serial` picks, so it must come back from
// the kernel and hidapi as it was given.
std::string SerialProblem(const std::string& serial);

}  // namespace halvor::simdevice
