#pragma once
// The simulator's options on a CLI11 command line, declared once for both
// front ends. Header-only, so that the simulator's library itself does not
// depend on the parser: only the programs that include this do.
#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "sim/sim_backend.h"
#include "sim/sim_faults.h"
#include "sim/sim_request.h"

namespace halvor {

// --sim-fault: how the simulated device misbehaves. halvor-sim-device
// takes it too, so that a fault means the same behind a real kernel device.
// One fault a --sim-fault, repeated for more: a vector option would take
// every word after it, the firmware file too.
inline void AddSimFaultOption(CLI::App* cmd, SimRequest& r) {
  cmd->add_option("--sim-fault", r.faults,
                  std::string("Make the simulated device misbehave: ") + SimFaultSyntax())
      ->type_name("KIND[=ARG][@K]")
      ->allow_extra_args(false);
}

// --sim-flash-in: what the simulated flash holds at the start (also
// halvor-sim-device's).
inline void AddSimFlashInOption(CLI::App* cmd, SimRequest& r) {
  cmd->add_option("--sim-flash-in", r.flash_in,
                  "Start every simulated device with this in its flash: a flash window as "
                  "--sim-flash-out writes it, or a firmware file (e.g. Intel HEX)")
      ->type_name("FILE");
}

// --sim-flash-out: where the simulated flash is written afterwards (also
// halvor-sim-device's).
inline void AddSimFlashOutOption(CLI::App* cmd, SimRequest& r) {
  cmd->add_option("--sim-flash-out", r.flash_out,
                  "Write the simulated flash window to PATH afterwards (PATH.1, PATH.2, ... "
                  "for several devices)")
      ->type_name("PATH");
}

// --simulate, --sim-devices, --sim-fault, --sim-usb-timing and
// --sim-flash-in: what both programs take.
inline void AddSimOptions(CLI::App* cmd, SimRequest& r) {
  cmd->add_flag("--simulate", r.simulate, "Use the built-in simulated bootloader");
  cmd->add_option("--sim-devices", r.devices,
                  "Simulate N bootloaders side by side (N from 1 to " +
                      std::to_string(CSimBackend::kMaxDevices) + ")")
      ->type_name("N");
  AddSimFaultOption(cmd, r);
  cmd->add_flag("--sim-usb-timing", r.usb_timing,
                "Model USB full-speed timing and the flash erase time in the simulation");
  AddSimFlashInOption(cmd, r);
}

// What --sim-fault takes, for the shell completion: each kind by name, with
// '=' behind the ones that need an argument.
inline std::vector<std::string> SimFaultWords() {
  std::vector<std::string> words;
  for (const SimFaultKind& k : kSimFaultKinds) {
    words.push_back(std::string(k.name) + (k.arg == SimFaultKind::Arg::None ? "" : "="));
  }
  return words;
}

// --sim-flash-out, --sim-bus-time and --sim-speed: what a run leaves behind
// and how fast its clock goes, for scripts, tests and benchmarks.
inline void AddSimRunOptions(CLI::App* cmd, SimRequest& r) {
  AddSimFlashOutOption(cmd, r);
  // The bus model's time for the run (with --sim-usb-timing), for benchmarks.
  cmd->add_option("--sim-bus-time", r.bus_time)->group("");
  // Runs the simulation's clock faster than real time (tests and soak runs).
  cmd->add_option("--sim-speed", r.speed)->group("")->check(CLI::Range(0.01, 10000.0));
}

}  // namespace halvor
