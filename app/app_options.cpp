#include "app/app_options.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>

#include "common/utf8_path.h"
#include "hex/expected_sha256.h"
#include "sim/sim_cli_options.h"
#include "sim/sim_request.h"

namespace halvor {

const char* const kAppUsage =
    "usage: halvor [--simulate] [--sim-fault KIND[=ARG]]... [--sim-usb-timing] "
    "[--sim-devices N] [--expect-sha256 HEX|@FILE] [FILE]";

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
  // The argument is UTF-8; a plain string would be read in the ANSI code
  // page on Windows.
  const auto status = std::filesystem::status(PathFromUtf8(arg), error);
  return !error && std::filesystem::exists(status) && !std::filesystem::is_directory(status);
}

// The help starts with the usage line every error repeats.
class CAppFormatter : public CLI::Formatter {
 public:
  std::string make_description(const CLI::App*) const override { return ""; }
  std::string make_usage(const CLI::App* app, std::string) const override {
    return std::string(kAppUsage) + "\n" + app->get_description() + "\n";
  }
};

// The command line's parser, filling `options` and `sim`.
std::unique_ptr<CLI::App> MakeParser(AppOptions& options, SimRequest& sim, bool& version,
                                     std::string& expected) {
  auto app = std::make_unique<CLI::App>(
      "Writes firmware into a device through its USB HID bootloader, in a window.", "halvor");
  app->formatter(std::make_shared<CAppFormatter>());
  // Options are spelled --name on Windows too (as halvor-cli spells them), so
  // that a path such as /work/fw.hex is the file it names, not an option.
  app->allow_windows_style_options(false);
  app->set_help_flag("-h,--help", "Print this help and exit");
  app->add_flag("--version", version, "Print the version and exit");
  AddSimOptions(app.get(), sim);
  app->add_option("--expect-sha256", expected,
                  "Load no file but the one with this SHA-256 (or the one a sha256sum file "
                  "names for FILE)")
      ->type_name("HEX|@FILE");
  app->add_option("FILE", options.hex_file,
                  "Load this Intel HEX file at start-up (a name ending in .hex, or any file "
                  "that exists)")
      ->type_name("")
      ->check(CLI::Validator(
          [](std::string& arg) -> std::string {
            if (EndsWithHex(arg) || IsExistingFile(arg)) return "";
            return "unknown argument '" + arg + "'";
          },
          ""));
  app->footer("The command line front end is halvor-cli; see halvor(1) and halvor-cli(1).");
  return app;
}

}  // namespace

std::string ParseAppOptions(const std::vector<std::string>& args, AppOptions* out) {
  AppOptions options;
  SimRequest sim;
  bool version = false;
  std::string expected;
  std::unique_ptr<CLI::App> app = MakeParser(options, sim, version, expected);
  std::vector<std::string> reversed(args.rbegin(), args.rend());  // as CLI11 reads them
  try {
    app->parse(reversed);
  } catch (const CLI::CallForHelp&) {
    // Asked for help, nothing else is looked at.
    options.action = AppOptions::Action::Help;
    *out = options;
    return "";
  } catch (const CLI::ParseError& error) {
    std::string text = error.what();
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
  }
  if (version) {
    options.action = AppOptions::Action::Version;
    *out = options;
    return "";
  }
  if (!expected.empty()) {
    if (std::string problem =
            ResolveExpectedSha256(expected, options.hex_file, &options.expected_sha256);
        !problem.empty()) {
      return problem;
    }
  }
  options.simulate = sim.simulate;
  if (std::string problem = sim.Resolve(&options.sim); !problem.empty()) return problem;
  const bool boot_after =
      std::any_of(options.sim.faults.begin(), options.sim.faults.end(),
                  [](const SimFault& f) { return f.kind == SimFault::Kind::BootAfter; });
  if (options.simulate && !boot_after) {
    // Like a real device that the operator still has to reset: the first few
    // version requests go unanswered.
    options.sim.faults.push_back({SimFault::Kind::BootAfter, 3, 0});
  }
  *out = options;
  return "";
}

std::string AppHelp() {
  AppOptions options;
  SimRequest sim;
  bool version = false;
  std::string expected;
  return MakeParser(options, sim, version, expected)->help();
}

}  // namespace halvor
