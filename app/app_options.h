#pragma once
#include <string>
#include <vector>

#include "sim/sim_backend.h"

namespace halvor {

// What `halvor` is asked for on its command line:
//   halvor [--simulate] [--sim-fault KIND[=ARG]]... [--sim-usb-timing] [--sim-devices N]
//          [--expect-sha256 HEX|@FILE] [FILE.hex]
//   halvor --help | -h | --version
struct AppOptions {
  enum class Action { Run, Help, Version };
  Action action = Action::Run;
  // The window against the simulated bootloader(s) described by `sim`.
  bool simulate = false;
  SimOptions sim;
  // Loaded at start-up, as Load Hex File would load it; empty for none.
  std::string hex_file;
  // --expect-sha256, resolved (lower case; "" for none): the released
  // firmware, the only file a Load takes.
  std::string expected_sha256;
};

// The usage line, for the help and for every error.
extern const char* const kAppUsage;

// Reads the arguments after the program's name. On a mistake returns one
// line saying what is wrong (without the program's name or the usage);
// otherwise "" and fills *out. The simulator's options are declared and
// checked as for halvor-cli (sim/sim_cli_options.h, sim/sim_request.h). A
// simulated device waits for three version requests before it answers, as
// a device the operator still has to reset would, unless a boot-after fault
// says otherwise.
std::string ParseAppOptions(const std::vector<std::string>& args, AppOptions* out);

// The text `halvor --help` prints.
std::string AppHelp();

}  // namespace halvor
