#pragma once
#include <CLI/CLI.hpp>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/device_commands.h"
#include "cli/input_options.h"

namespace halvor::cli {

// What the command line fills in: one set of options, since only one
// command runs and each declares the ones it takes.
struct CliArgs {
  DeviceOptions options;
  InputArgs input;   // image, check, program, verify: how FILE is read
  std::string file;  // the FILE of image, check, program or verify
  // --expect-sha256 as typed: HEX, or @FILE (resolved once FILE is known).
  std::string expect_sha256;
  std::vector<std::string> audit_files;  // report: the audit files
  std::string report_html;               // report --html: the page
};

// The commands, to tell which one the command line chose.
struct CliCommands {
  CLI::App* image = nullptr;
  CLI::App* check = nullptr;
  CLI::App* program = nullptr;
  CLI::App* verify = nullptr;
  CLI::App* version = nullptr;
  CLI::App* erase = nullptr;
  CLI::App* start = nullptr;
  CLI::App* list = nullptr;
  CLI::App* doctor = nullptr;
  CLI::App* report = nullptr;
  // The words an option's value may be, where the definitions know them
  // (the formats of --format, the fault kinds of --sim-fault), for every
  // command that has the option: what the shell completion offers. A word
  // ending in '=' goes on with an argument.
  std::map<const CLI::Option*, std::vector<std::string>> value_words;
};

// Thrown by the option checks: its text is the whole line, without the
// parser's own wording around it.
struct OptionValueError : std::runtime_error {
  explicit OptionValueError(const char* text) : std::runtime_error(text) {}
};

// Every command of halvor-cli with its options, bound to `args`: the one
// definition that the program parses with and that the shell completion
// is generated from.
CliCommands DefineCommands(CLI::App& app, CliArgs& args);

}  // namespace halvor::cli
