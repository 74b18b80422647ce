#include "app/app_options.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>

namespace halvor {

const char* const kAppUsage =
    "usage: halvor [--simulate] [--sim-fault KIND[=ARG]]... [--sim-usb-timing] "
    "[--sim-devices N] [FILE]";

namespace {

bool EndsWithHex(const std::string& arg) {
  if (arg.size() <= 4) return false;
  std::string tail = arg.substr(arg.size() - 4);
  for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return tail == ".hex";
}

// A file that is there is the file to load, whatever its name ends in
// (fw.ihx, a build's output without extension); a folder is not.
bool IsExistingFile(const std::string& arg) {
  std::error_code error;
  const auto status = std::filesystem::status(arg, error);
  return !error && std::filesystem::exists(status) && !std::filesystem::is_directory(status);
}

// `text` broken at spaces into lines of at most `width` columns, each after
// `indent` spaces.
std::string Wrapped(const std::string& text, size_t indent, size_t width) {
  std::string out;
  std::string line;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(start, end - start);
    if (!line.empty() && indent + line.size() + 1 + word.size() > width) {
      out += std::string(indent, ' ') + line + "\n";
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
    start = end + 1;
  }
  if (!line.empty()) out += std::string(indent, ' ') + line + "\n";
  return out;
}

}  // namespace

std::string ParseAppOptions(const std::vector<std::string>& args, AppOptions* out) {
  AppOptions options;
  std::vector<std::string> faults;
  bool sim_asked = false;  // a --sim-* option, which needs --simulate
  std::string sim_option;

  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // "--name VALUE" and "--name=VALUE" alike.
    auto value_of = [&](const char* name, std::string* value, std::string* error) {
      const std::string n = name;
      if (arg == n) {
        if (i + 1 >= args.size()) {
          *error = n + " needs a value";
          return true;
        }
        *value = args[++i];
        return true;
      }
      if (arg.rfind(n + "=", 0) == 0) {
        *value = arg.substr(n.size() + 1);
        return true;
      }
      return false;
    };
    std::string value;
    std::string error;
    if (arg == "--help" || arg == "-h") {
      options.action = AppOptions::Action::Help;
    } else if (arg == "--version") {
      options.action = AppOptions::Action::Version;
    } else if (arg == "--simulate") {
      options.simulate = true;
    } else if (arg == "--sim-usb-timing") {
      options.sim.usb_timing = true;
      sim_asked = true;
      sim_option = arg;
    } else if (value_of("--sim-fault", &value, &error)) {
      if (!error.empty()) return error;
      faults.push_back(value);
      sim_asked = true;
      sim_option = "--sim-fault";
    } else if (value_of("--sim-devices", &value, &error)) {
      if (!error.empty()) return error;
      int devices = 0;
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), devices);
      if (ec != std::errc() || end != value.data() + value.size())
        return "--sim-devices takes a number, not '" + value + "'";
      options.sim.devices = devices;
      sim_asked = true;
      sim_option = "--sim-devices";
    } else if ((arg.rfind("-", 0) != 0 && EndsWithHex(arg)) || IsExistingFile(arg)) {
      if (!options.hex_file.empty())
        return "one hex file at a time ('" + options.hex_file + "', '" + arg + "')";
      options.hex_file = arg;
    } else {
      return "unknown argument '" + arg + "'";
    }
  }
  // Asked for help or the version, nothing else is looked at.
  if (options.action != AppOptions::Action::Run) {
    *out = options;
    return "";
  }
  if (sim_asked && !options.simulate) return sim_option + " needs --simulate";

  std::string error;
  if (!ParseSimFaults(faults, &options.sim.faults, &error)) return "--sim-fault " + error;
  bool boot_after =
      std::any_of(options.sim.faults.begin(), options.sim.faults.end(),
                  [](const SimFault& f) { return f.kind == SimFault::Kind::BootAfter; });
  if (options.simulate && !boot_after) {
    // Like a real device that the operator still has to reset: the first few
    // version requests go unanswered.
    options.sim.faults.push_back({SimFault::Kind::BootAfter, 3, 0});
  }
  std::string problem = SimOptionsProblem(options.sim);
  if (!problem.empty()) return problem;
  *out = options;
  return "";
}

std::string AppHelp() {
  return std::string(kAppUsage) +
         "\n"
         "Writes firmware into a device through its USB HID bootloader, in a window.\n"
         "  FILE                     load this Intel HEX file at start-up (a name ending in\n"
         "                           .hex, or any file that exists)\n"
         "  --simulate               run against the built-in simulated bootloader\n"
         "  --sim-fault KIND[=ARG]   with --simulate: make the simulated device misbehave\n"
         "                           (repeatable); KIND[=ARG] is one of\n" +
         Wrapped(SimFaultSyntax(), 27, 80) +
         "  --sim-usb-timing         with --simulate: model USB full speed and the flash's\n"
         "                           erase time\n"
         "  --sim-devices N          with --simulate: N bootloaders side by side (the window\n"
         "                           connects to the first)\n"
         "  --version                print the version and exit\n"
         "  -h, --help               print this help and exit\n"
         "The command line front end is halvor-cli; see halvor(1) and halvor-cli(1).\n";
}

}  // namespace halvor
