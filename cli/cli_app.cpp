#include "cli/cli_app.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "common/build_config.h"
#include "sim/sim_cli_options.h"

namespace halvor::cli {

namespace {

constexpr const char* kFileHelp =
    "Intel HEX, ELF, S-record file, or a raw binary with --base ADDRESS";

// --wait: a finite number of seconds, not negative and not absurdly large,
// or the word for no end at all.
CLI::Validator WaitSeconds() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        if (text == kWaitForever) return "";
        char* end = nullptr;
        const double seconds = std::strtod(text.c_str(), &end);
        if (end == text.c_str() || *end != '\0' || !WaitProblem(seconds).empty()) {
          throw OptionValueError(kWaitProblem);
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
          throw OptionValueError(kCountProblem);
        }
        return "";
      },
      "");
}

// Whether a command sends frames to a device, which -v/--trace shows.
enum class Frames { Sent, None };

void AddOutputOptions(CLI::App* cmd, OutputOptions& o, Frames frames = Frames::Sent) {
  cmd->add_flag("--json", o.json, "One JSON object a line on stdout (and nothing else there)");
  cmd->add_flag("-q,--quiet", o.quiet, "Print errors only");
  CLI::Option* trace = cmd->add_flag(
      "-v,--trace", o.trace,
      "Print each frame sent to and received from the device (stderr, or JSON events)");
  // A command that sends no frame has nothing to trace: the option is not
  // offered there (help, completion), yet still taken, so that a script
  // that passes it to every command keeps working.
  if (frames == Frames::None) trace->group("");
}

void AddSimOptions(CLI::App* cmd, DeviceOptions& o) {
  halvor::AddSimOptions(cmd, o.sim);
  halvor::AddSimRunOptions(cmd, o.sim);
}

// How FILE is read: its format is found from its content unless given; a
// raw binary needs the address of its first byte.
void AddInputOptions(CLI::App* cmd, InputArgs& a) {
  cmd->add_option("--format", a.format,
                  "Read FILE as ihex, elf, srec or bin (default: found from its content)")
      ->type_name("FORMAT");
  cmd->add_option("--base", a.base,
                  "FILE is a raw binary whose first byte goes to ADDRESS (e.g. 0x9D000000): "
                  "implies --format bin, but a FILE that reads as Intel HEX, S-records or ELF "
                  "is refused unless --format bin is given")
      ->type_name("ADDRESS");
}

void AddAuditOption(CLI::App* cmd, DeviceOptions& o) {
  cmd->add_option("--audit", o.audit, "Append one JSON line per board and run to FILE")
      ->type_name("FILE");
  cmd->add_flag("--audit-syslog", o.audit_syslog,
                "Send each board's record to the system log too (the journal, or syslog)");
}

// Every command that reads a firmware file: only the released one passes.
void AddExpectOption(CLI::App* cmd, CliArgs& args) {
  cmd->add_option("--expect-sha256", args.expect_sha256,
                  "Refuse FILE unless its SHA-256 is HEX (or the one a sha256sum file names)")
      ->type_name("HEX|@FILE");
}

// What every command that runs boards and records them ends with: the audit
// file, the simulated device, the output.
void AddRecordedRunOptions(CLI::App* cmd, DeviceOptions& o) {
  AddAuditOption(cmd, o);
  AddSimOptions(cmd, o);
  AddOutputOptions(cmd, o.output);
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
           o.wait_forever = text == kWaitForever;
           o.wait_seconds = o.wait_forever ? 0 : std::strtod(text.c_str(), nullptr);
         },
         "Wait up to SECONDS for the device to appear (forever: until it does, or Ctrl-C)")
      ->type_name("SECONDS|forever")
      ->check(WaitSeconds());
  cmd->add_flag("--progress", o.output.progress,
                "Progress lines on stderr when it is no terminal (a bar when it is)");
}

// The names --format takes, as the option's reader spells them.
std::vector<std::string> FormatWords() {
  std::vector<std::string> words;
  for (InputFormat format :
       {InputFormat::kIntelHex, InputFormat::kElf, InputFormat::kSrec, InputFormat::kBinary}) {
    words.emplace_back(InputFormatName(format));
  }
  return words;
}

// The words the options with a known set of values take, for the shell
// completion: every command that has such an option gets them, a command
// added later included.
void NoteValueWords(CLI::App& app, CliCommands& c) {
  const std::pair<const char*, std::vector<std::string>> known[] = {
      {"--format", FormatWords()},
      {"--wait", {kWaitForever}},
      {"--sim-fault", halvor::SimFaultWords()},
  };
  for (const CLI::App* cmd : app.get_subcommands({})) {
    for (const auto& [name, words] : known) {
      if (const CLI::Option* option = cmd->get_option_no_throw(name)) {
        c.value_words[option] = words;
      }
    }
  }
}

}  // namespace

CliCommands DefineCommands(CLI::App& app, CliArgs& args) {
  DeviceOptions& o = args.options;
  CliCommands c;
  app.require_subcommand(0, 1);
  // CLI11 takes /name for an option on Windows, which would swallow a path
  // such as /fw/app.hex; the options are -x and --name on every platform.
  // Set before the commands are added, which take it from here.
  app.allow_windows_style_options(false);
  app.set_version_flag("-V,--version", std::string("halvor-cli ") + kHalvorVersion,
                       "Print the version and exit");
  AddOutputOptions(&app, o.output);  // before the command, too
  // The help lists the commands; each command's help its options; the
  // reference (from which the manual page is made) says everything.
  app.footer(
      "A command's options: halvor-cli COMMAND --help. The whole reference: man halvor-cli\n"
      "(docs/cli.md in the sources).");

  c.image =
      app.add_subcommand("image", "Print the verification range and checksum that FILE gives.");
  c.image->add_option("FILE", args.file, kFileHelp)->required();
  AddInputOptions(c.image, args.input);
  AddExpectOption(c.image, args);
  AddOutputOptions(c.image, o.output, Frames::None);

  c.check = app.add_subcommand(
      "check", "Check FILE line by line; print its problems, then records, range and SHA-256.");
  c.check->add_option("FILE", args.file, kFileHelp)->required();
  AddInputOptions(c.check, args.input);
  AddExpectOption(c.check, args);
  AddOutputOptions(c.check, o.output, Frames::None);

  c.program = app.add_subcommand("program",
                                 "Connect, erase, write FILE, verify and start the application.");
  CLI::App* program = c.program;
  program->add_option("FILE", args.file, kFileHelp)->required();
  AddInputOptions(program, args.input);
  AddExpectOption(program, args);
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
  AddRecordedRunOptions(program, o);

  c.verify = app.add_subcommand(
      "verify", "Connect and compare the device's flash with FILE; nothing is erased or started.");
  c.verify->add_option("FILE", args.file, kFileHelp)->required();
  AddInputOptions(c.verify, args.input);
  AddExpectOption(c.verify, args);
  AddDeviceOptions(c.verify, o);
  c.verify->add_flag("--force", o.force, "Verify against a file with problems as it stands");
  AddRecordedRunOptions(c.verify, o);

  c.version = app.add_subcommand("version", "Ask the bootloader for its version.");
  AddDeviceOptions(c.version, o);
  AddSimOptions(c.version, o);
  AddOutputOptions(c.version, o.output);

  c.erase = app.add_subcommand(
      "erase", "Connect and erase the whole flash; asks first on a terminal unless --yes.");
  AddDeviceOptions(c.erase, o);
  c.erase->add_flag("--yes", o.yes, "Erase without asking, even on a terminal");
  AddRecordedRunOptions(c.erase, o);

  c.start = app.add_subcommand(
      "start", "Connect and start the application already in flash; nothing is written.");
  AddDeviceOptions(c.start, o);
  AddRecordedRunOptions(c.start, o);

  c.list = app.add_subcommand(
      "list", "List the target's HID interfaces: PATH, IDs, USB port location, serial number.");
  AddSimOptions(c.list, o);
  AddOutputOptions(c.list, o.output, Frames::None);

  c.doctor = app.add_subcommand(
      "doctor", "Check whether the target's HID interfaces are present and usable.");
  AddSimOptions(c.doctor, o);
  AddOutputOptions(c.doctor, o.output, Frames::None);

  c.report = app.add_subcommand(
      "report",
      "Sum up audit files: boards, first-pass yield, failures, firmware, time per board.");
  c.report
      ->add_option("AUDIT", args.audit_files,
                   "Audit files as --audit writes them (several stations', in any order)")
      ->required();
  c.report
      ->add_option("--html", args.report_html,
                   "Also write the report as one self-contained page (for a browser, or A4)")
      ->type_name("FILE");
  AddOutputOptions(c.report, o.output, Frames::None);

  NoteValueWords(app, c);
  return c;
}

}  // namespace halvor::cli
