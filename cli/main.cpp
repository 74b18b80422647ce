#include <CLI/CLI.hpp>
#include <cstring>
#include <iostream>
#include <memory>
#include <new>
#include <string>

#include "cli/cli_app.h"
#include "cli/commands.h"
#include "cli/device_commands.h"
#include "cli/input_options.h"
#include "cli/interrupt.h"
#include "cli/json_line.h"
#include "cli/output.h"
#include "cli/platform.h"
#include "cli/printable.h"
#include "cli/report.h"
#include "common/build_config.h"
#include "hex/expected_sha256.h"

namespace {

using halvor::cli::DeviceOptions;
using halvor::cli::kExitUsage;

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

int Main(int argc, char** argv, bool& resultOnStdout);

}  // namespace

int main(int argc, char** argv) {
  // First of all, before anything is opened: the standard streams.
  halvor::cli::platform::PrepareProcess(&argc, &argv);
  // Double-clicked, with a console of its own that would close at once on
  // "a command is required": it says what it is and waits for a key.
  if (halvor::cli::platform::ExplainWhenStartedAlone(argc)) return kExitUsage;
  halvor::cli::IgnoreBrokenPipes();
  // Every write to stdout goes through one buffer that remembers a failure,
  // so that a full disk is said at the end instead of passed over. A
  // console (Windows) is written wide text instead, which it shows whatever
  // its code page.
  halvor::cli::CFdOutBuf stdout_buffer(1);
  const std::unique_ptr<std::streambuf> out_console = halvor::cli::platform::ConsoleBuffer(1);
  const std::unique_ptr<std::streambuf> err_console = halvor::cli::platform::ConsoleBuffer(2);
  std::streambuf* const console = std::cout.rdbuf(out_console ? out_console.get() : &stdout_buffer);
  std::streambuf* const console_err = err_console ? std::cerr.rdbuf(err_console.get()) : nullptr;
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
  code = halvor::cli::StdoutVerdict(code, stdout_buffer.error(), result_on_stdout, std::cerr);
  std::cerr.flush();
  if (console_err != nullptr) std::cerr.rdbuf(console_err);
  return code;
}

namespace {

// The command line, then the command. `resultOnStdout` is false for the
// commands whose stdout carries only log lines (program, verify, erase, start without
// --json): a log line that could not be written does not change their end.
int Main(int argc, char** argv, bool& resultOnStdout) {
  const bool json = WantsJson(argc, argv);
  CLI::App app{"Writes firmware into a device through its USB HID bootloader.", "halvor-cli"};
  halvor::cli::CliArgs args;
  const halvor::cli::CliCommands c = halvor::cli::DefineCommands(app, args);
  DeviceOptions& o = args.options;

  if (std::string problem = CommandProblem(app, argc, argv); !problem.empty()) {
    return UsageError(problem, json);
  }
  try {
    app.parse(argc, argv);
  } catch (const halvor::cli::OptionValueError& error) {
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
  if (std::string problem = halvor::cli::ResolveInputArgs(args.input, &o.input); !problem.empty()) {
    return UsageError(problem, json);
  }

  // The pinned firmware's hash, read from its checksum file if need be,
  // before anything is opened.
  if (!args.expect_sha256.empty()) {
    if (std::string problem =
            halvor::ResolveExpectedSha256(args.expect_sha256, args.file, &o.expect_sha256);
        !problem.empty()) {
      return UsageError(problem, json);
    }
  }
  // Refused before anything is opened: reading a terminal would only wait.
  const std::string& file = args.file;
  if (std::string problem = halvor::cli::StandardInputProblem(file, 0); !problem.empty()) {
    return UsageError(problem, json);
  }

  halvor::cli::platform::LookAtStandardError(&o.output.terminal, &o.output.width);
  if (*c.image) {
    return halvor::cli::RunImage(file, std::cout, std::cerr, o.output, o.input, o.expect_sha256);
  }
  if (*c.report) {
    return halvor::cli::RunReport(args.audit_files, args.report_html, std::cout, std::cerr,
                                  o.output);
  }
  if (*c.check) {
    return halvor::cli::RunCheck(file, std::cout, std::cerr, o.output, o.input, o.expect_sha256);
  }

  // list and doctor only look and end at once; a signal ends them as it
  // ends any program.
  if (*c.doctor) return halvor::cli::RunDoctor(o, std::cout, std::cerr);
  if (*c.list) return halvor::cli::RunList(o, std::cout, std::cerr);

  // A run ends with its records whatever signal stops it.
  o.cancel = halvor::cli::CatchInterrupts();
  resultOnStdout = json || !(*c.program || *c.verify || *c.erase || *c.start);
  using halvor::RunGoal;
  using halvor::cli::PlanFor;
  using halvor::cli::RunBoards;
  if (*c.program) return RunBoards(PlanFor(RunGoal::Program, file, o), o, std::cout, std::cerr);
  if (*c.verify) return RunBoards(PlanFor(RunGoal::Verify, file, o), o, std::cout, std::cerr);
  if (*c.version) return RunBoards(PlanFor(RunGoal::Version, "", o), o, std::cout, std::cerr);
  if (*c.erase) return RunBoards(PlanFor(RunGoal::Erase, "", o), o, std::cout, std::cerr);
  if (*c.start) return RunBoards(PlanFor(RunGoal::Start, "", o), o, std::cout, std::cerr);
  return kExitUsage;
}

}  // namespace
