#include <CLI/CLI.hpp>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>
#include <stdexcept>
#include <string>

#include "cli/commands.h"
#include "cli/device_commands.h"
#include "cli/input_options.h"
#include "cli/interrupt.h"
#include "cli/json_line.h"
#include "cli/output.h"
#include "cli/platform.h"
#include "cli/printable.h"
#include "common/build_config.h"
#include "sim/sim_cli_options.h"

namespace {

using halvor::cli::DeviceOptions;
using halvor::cli::kExitUsage;
using halvor::cli::OutputOptions;

constexpr const char* kFileHelp =
    "Intel HEX, ELF, S-record file, or a raw binary with --base ADDRESS";

bool WantsJson(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--json") == 0) return true;
  }
  return false;
}

// A usage error: one line on stderr (and, when JSON was asked for, as the
// stream's error and exit lines), exit 2.
int UsageError(std::string what, bool json) {
  for (char& c : what) {
    if (c == '\n') c = ' ';
  }
  // What the user typed comes back in the line: escaped, so that it cannot
  // drive the terminal.
  what = halvor::cli::Printable(what);
  std::cerr << "halvor-cli: " << what << "\n";
  if (json) {
    halvor::cli::Json e;
    e["event"] = "error";
    e["text"] = what;
    std::cout << halvor::cli::JsonLine(e) << "\n";
    e = halvor::cli::Json();
    e["event"] = "exit";
    e["exit_code"] = kExitUsage;
    std::cout << halvor::cli::JsonLine(e) << "\n";
  }
  return kExitUsage;
}

// The first word that is no option must be a command; say so plainly
// rather than what the parser makes of it.
std::string CommandProblem(const CLI::App& app, int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (!word.empty() && word[0] == '-') continue;
    for (const CLI::App* command : app.get_subcommands({})) {
      if (command->get_name() == word) return "";
    }
    return "unknown command '" + word + "'; see halvor-cli --help";
  }
  return "";
}

// Thrown by the validators below: its text is the whole line, without the
// parser's own wording around it.
struct OptionValueError : std::runtime_error {
  explicit OptionValueError(const char* text) : std::runtime_error(text) {}
};

// --wait: a finite number of seconds, not negative and not absurdly large,
// or the word for no end at all.
CLI::Validator WaitSeconds() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        if (text == halvor::cli::kWaitForever) return "";
        char* end = nullptr;
        const double seconds = std::strtod(text.c_str(), &end);
        if (end == text.c_str() || *end != '\0' || !halvor::cli::WaitProblem(seconds).empty()) {
          throw OptionValueError(halvor::cli::kWaitProblem);
        }
        return "";
      },
      "");
}

// --count: a whole number of boards, 1 or more, that fits an int.
CLI::Validator BoardCount() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        char* end = nullptr;
        errno = 0;
        const long count = std::strtol(text.c_str(), &end, 10);
        if (end == text.c_str() || *end != '\0' || errno != 0 || count < 1 || count > INT_MAX) {
          throw OptionValueError(halvor::cli::kCountProblem);
        }
        return "";
      },
      "K");
}

void AddOutputOptions(CLI::App* cmd, OutputOptions& o) {
  cmd->add_flag("--json", o.json, "One JSON object a line on stdout (and nothing else there)");
  cmd->add_flag("-q,--quiet", o.quiet, "Print errors only");
}

void AddSimOptions(CLI::App* cmd, DeviceOptions& o) {
  halvor::AddSimOptions(cmd, o.sim);
  halvor::AddSimRunOptions(cmd, o.sim);
}

// How FILE is read: its format is found from its content unless given; a
// raw binary needs the address of its first byte.
void AddInputOptions(CLI::App* cmd, halvor::cli::InputArgs& a) {
  cmd->add_option("--format", a.format,
                  "Read FILE as ihex, elf, srec or bin (default: found from its content)")
      ->type_name("FORMAT");
  cmd->add_option("--base", a.base,
                  "FILE is a raw binary whose first byte goes to ADDRESS (e.g. 0x9D000000)")
      ->type_name("ADDRESS");
}

void AddAuditOption(CLI::App* cmd, DeviceOptions& o) {
  cmd->add_option("--audit", o.audit, "Append one JSON line per board and run to FILE")
      ->type_name("FILE");
}

void AddDeviceOptions(CLI::App* cmd, DeviceOptions& o) {
  cmd->add_option("--path", o.path, "The interface at this node (as `list` shows it)")
      ->type_name("PATH");
  cmd->add_option("--port", o.port, "The interface at this USB port location (e.g. 1-1.4)")
      ->type_name("PORT");
  cmd->add_option("--serial", o.serial,
                  "The interface whose device has this serial number (as `list` shows it)")
      ->type_name("SERIAL");
  cmd->add_flag("--all", o.all, "Every attached bootloader, in parallel");
  cmd->add_option_function<std::string>(
         "--wait",
         [&o](const std::string& text) {
           // The validator has let through only a number or the word.
           o.wait_forever = text == halvor::cli::kWaitForever;
           o.wait_seconds = o.wait_forever ? 0 : std::strtod(text.c_str(), nullptr);
         },
         "Wait up to SECONDS for the device to appear (forever: until it does, or Ctrl-C)")
      ->type_name("SECONDS|forever")
      ->check(WaitSeconds());
  cmd->add_flag("--progress", o.output.progress,
                "Progress lines on stderr when it is no terminal (a bar when it is)");
}

int Main(int argc, char** argv, bool& resultOnStdout);

}  // namespace

int main(int argc, char** argv) {
  halvor::cli::IgnoreBrokenPipes();
  halvor::cli::platform::PrepareProcess(&argc, &argv);
  // Every write to stdout goes through one buffer that remembers a failure,
  // so that a full disk is said at the end instead of passed over.
  halvor::cli::CFdOutBuf stdout_buffer(1);
  std::streambuf* const console = std::cout.rdbuf(&stdout_buffer);
  int code;
  bool result_on_stdout = true;
  try {
    code = Main(argc, argv, result_on_stdout);
  } catch (const std::bad_alloc&) {
    std::cerr << "halvor-cli: out of memory\n";
    code = halvor::cli::kExitNoResources;
  }
  std::cout.flush();
  std::cout.rdbuf(console);
  return halvor::cli::StdoutVerdict(code, stdout_buffer.error(), result_on_stdout, std::cerr);
}

namespace {

// The command line, then the command. `resultOnStdout` is false for the
// commands whose stdout carries only log lines (program and verify without
// --json): a log line that could not be written does not change their end.
int Main(int argc, char** argv, bool& resultOnStdout) {
  const bool json = WantsJson(argc, argv);
  CLI::App app{"Writes firmware into a device through its USB HID bootloader.", "halvor-cli"};
  app.require_subcommand(0, 1);
  app.set_version_flag("-V,--version", std::string("halvor-cli ") + halvor::kHalvorVersion,
                       "Print the version and exit");

  // One set of options: only one command runs, and each declares the ones
  // it takes.
  DeviceOptions o;
  halvor::cli::InputArgs input_args;  // image, check, program, verify: how FILE is read
  AddOutputOptions(&app, o.output);   // before the command, too

  std::string image_path;
  CLI::App* image =
      app.add_subcommand("image", "Print the verification range and checksum that FILE gives.");
  image->add_option("FILE", image_path, kFileHelp)->required();
  AddInputOptions(image, input_args);
  AddOutputOptions(image, o.output);

  std::string check_path;
  CLI::App* check = app.add_subcommand(
      "check", "Check FILE line by line; print its problems, then records, range and SHA-256.");
  check->add_option("FILE", check_path, kFileHelp)->required();
  AddInputOptions(check, input_args);
  AddOutputOptions(check, o.output);

  std::string hex_path;  // program's or verify's FILE
  CLI::App* program = app.add_subcommand(
      "program", "Connect, erase, write FILE, verify and start the application.");
  program->add_option("FILE", hex_path, kFileHelp)->required();
  AddInputOptions(program, input_args);
  AddDeviceOptions(program, o);
  program->add_flag("--no-start", o.no_start,
                    "Stop after a matching verification; do not start the application");
  program->add_flag("--force", o.force,
                    "Send a file with problems as it stands (they are printed as warnings)");
  program->add_flag("--pack", o.pack,
                    "Send contiguous data as fewer, longer records (up to 255 bytes): faster on "
                    "the bus, for bootloaders that take records of any length");
  program->add_flag("--watch", o.watch, "Program each bootloader that appears, once, until Ctrl-C");
  program->add_option("--count", o.count, "With --watch: stop after K boards")
      ->type_name("K")
      ->check(BoardCount());
  AddAuditOption(program, o);
  AddSimOptions(program, o);
  AddOutputOptions(program, o.output);

  CLI::App* verify = app.add_subcommand(
      "verify", "Connect and compare the device's flash with FILE; nothing is erased or started.");
  verify->add_option("FILE", hex_path, kFileHelp)->required();
  AddInputOptions(verify, input_args);
  AddDeviceOptions(verify, o);
  verify->add_flag("--force", o.force, "Verify against a file with problems as it stands");
  AddAuditOption(verify, o);
  AddSimOptions(verify, o);
  AddOutputOptions(verify, o.output);

  CLI::App* version = app.add_subcommand("version", "Ask the bootloader for its version.");
  AddDeviceOptions(version, o);
  AddSimOptions(version, o);
  AddOutputOptions(version, o.output);

  CLI::App* list = app.add_subcommand(
      "list", "List the target's HID interfaces: PATH, IDs, USB port location, serial number.");
  AddSimOptions(list, o);
  AddOutputOptions(list, o.output);

  CLI::App* doctor = app.add_subcommand(
      "doctor", "Check whether the target's HID interfaces are present and usable.");
  AddSimOptions(doctor, o);
  AddOutputOptions(doctor, o.output);

  if (std::string problem = CommandProblem(app, argc, argv); !problem.empty()) {
    return UsageError(problem, json);
  }
  try {
    app.parse(argc, argv);
  } catch (const OptionValueError& error) {
    return UsageError(error.what(), json);
  } catch (const CLI::CallForVersion& error) {
    if (!json) return app.exit(error);
    halvor::cli::Json e;
    e["event"] = "version";
    e["tool"] = "halvor-cli";
    e["version"] = halvor::kHalvorVersion;
    std::cout << halvor::cli::JsonLine(e) << "\n";
    return 0;
  } catch (const CLI::ParseError& error) {
    if (error.get_exit_code() == 0) return app.exit(error);  // help is no failure
    return UsageError(error.what(), json);
  }
  if (app.get_subcommands().empty()) {
    return UsageError("a command is required; see halvor-cli --help", json);
  }
  if (std::string problem = halvor::cli::ResolveInputArgs(input_args, &o.input); !problem.empty()) {
    return UsageError(problem, json);
  }

  // Refused before anything is opened: reading a terminal would only wait.
  const std::string& file = *image ? image_path : *check ? check_path : hex_path;
  if (std::string problem = halvor::cli::StandardInputProblem(file, 0); !problem.empty()) {
    return UsageError(problem, json);
  }

  halvor::cli::platform::LookAtStandardError(&o.output.terminal, &o.output.width);
  if (*image) return halvor::cli::RunImage(image_path, std::cout, std::cerr, o.output, o.input);
  if (*check) return halvor::cli::RunCheck(check_path, std::cout, std::cerr, o.output, o.input);

  o.cancel = halvor::cli::CatchInterrupts();
  resultOnStdout = json || !(*program || *verify);
  using halvor::RunGoal;
  using halvor::cli::PlanFor;
  using halvor::cli::RunBoards;
  if (*program) return RunBoards(PlanFor(RunGoal::Program, hex_path, o), o, std::cout, std::cerr);
  if (*verify) return RunBoards(PlanFor(RunGoal::Verify, hex_path, o), o, std::cout, std::cerr);
  if (*version) return RunBoards(PlanFor(RunGoal::Version, "", o), o, std::cout, std::cerr);
  if (*doctor) return halvor::cli::RunDoctor(o, std::cout, std::cerr);
  if (*list) return halvor::cli::RunList(o, std::cout, std::cerr);
  return kExitUsage;
}

}  // namespace
