#include <unistd.h>

#include <CLI/CLI.hpp>
#include <iostream>
#include <string>

#include "cli/commands.h"
#include "cli/device_commands.h"
#include "sim/sim_backend.h"

namespace {

using halvor::cli::kExitUsage;

// Scripts expect a failed parse to be exit code 2 and one line on stderr;
// help is no failure.
int ReportParseError(const CLI::App& app, const CLI::ParseError& error) {
  if (error.get_exit_code() == 0) return app.exit(error);
  std::string what = error.what();
  for (char& c : what) {
    if (c == '\n') c = ' ';
  }
  std::cerr << "halvor-cli: " << what << "\n";
  return kExitUsage;
}

void AddDeviceOptions(CLI::App* cmd, halvor::cli::DeviceOptions& o, bool simFaults) {
  cmd->add_flag("--simulate", o.simulate, "Use the built-in simulated bootloader");
  cmd->add_option("--wait", o.wait_seconds, "Wait up to SECONDS for the device to appear")
      ->check(CLI::NonNegativeNumber);
  if (!simFaults) return;
  cmd->add_option("--sim-fault", o.sim_faults,
                  std::string("Make the simulated device misbehave: ") + halvor::SimFaultSyntax())
      ->type_name("KIND[=ARG]");
  cmd->add_flag("--sim-usb-timing", o.sim_usb_timing,
                "Model USB full-speed timing and the flash erase time in the simulation");
  // Runs the simulation's clock faster than real time (tests and soak runs).
  cmd->add_option("--sim-speed", o.sim_speed)->group("")->check(CLI::Range(0.01, 10000.0));
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Writes firmware into a device through its USB HID bootloader.", "halvor-cli"};
  app.require_subcommand(1);

  std::string image_path;
  CLI::App* image =
      app.add_subcommand("image", "Print the verification range and checksum that FILE gives.");
  image->add_option("FILE", image_path, "Intel HEX file")->required();

  std::string check_path;
  CLI::App* check = app.add_subcommand(
      "check", "Check FILE line by line; print its problems, then records, range and SHA-256.");
  check->add_option("FILE", check_path, "Intel HEX file")->required();

  halvor::cli::DeviceOptions program_opts;
  std::string program_path;
  CLI::App* program = app.add_subcommand(
      "program", "Connect, erase, write FILE, verify and start the application.");
  program->add_option("FILE", program_path, "Intel HEX file")->required();
  AddDeviceOptions(program, program_opts, true);
  program->add_flag("--no-start", program_opts.no_start,
                    "Stop after a matching verification; do not start the application");
  program
      ->add_option("--sim-flash-out", program_opts.sim_flash_out,
                   "Write the simulated device's flash window to PATH afterwards")
      ->type_name("PATH");
  program->add_flag("--pack", program_opts.pack,
                    "Send contiguous data as fewer, longer records (up to 255 bytes): faster on "
                    "the bus, for bootloaders that take records of any length");
  // The bus model's time for the run (with --sim-usb-timing), for benchmarks.
  program->add_option("--sim-bus-time", program_opts.sim_bus_time)->group("");

  halvor::cli::DeviceOptions version_opts;
  CLI::App* version = app.add_subcommand("version", "Ask the bootloader for its version.");
  AddDeviceOptions(version, version_opts, true);

  halvor::cli::DeviceOptions list_opts;
  CLI::App* list = app.add_subcommand("list", "List the HID interfaces of the target device.");
  list->add_flag("--simulate", list_opts.simulate, "Use the built-in simulated bootloader");

  halvor::cli::DeviceOptions doctor_opts;
  CLI::App* doctor = app.add_subcommand(
      "doctor", "Check whether the target's HID interfaces are present and usable.");
  doctor->add_flag("--simulate", doctor_opts.simulate, "Use the built-in simulated bootloader");
  doctor->add_option("--sim-fault", doctor_opts.sim_faults, "Make the simulated device misbehave")
      ->type_name("KIND[=ARG]");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    return ReportParseError(app, error);
  }

  const bool tty = isatty(STDERR_FILENO) == 1;
  if (*image) return halvor::cli::RunImage(image_path, std::cout, std::cerr);
  if (*check) return halvor::cli::RunCheck(check_path, std::cout, std::cerr);
  if (*program) {
    program_opts.progress = tty;
    return halvor::cli::RunProgram(program_path, program_opts, std::cout, std::cerr);
  }
  if (*version) return halvor::cli::RunVersion(version_opts, std::cout, std::cerr);
  if (*doctor) return halvor::cli::RunDoctor(doctor_opts, std::cout, std::cerr);
  if (*list) return halvor::cli::RunList(list_opts, std::cout, std::cerr);
  return kExitUsage;
}
