#include <CLI/CLI.hpp>
#include <iostream>
#include <string>

#include "cli/commands.h"

namespace {

constexpr int kExitBadUsage = 2;

// Scripts expect a failed parse to be exit code 2 and one line on stderr;
// help is no failure.
int ReportParseError(const CLI::App& app, const CLI::ParseError& error) {
  if (error.get_exit_code() == 0) return app.exit(error);
  std::string what = error.what();
  for (char& c : what) {
    if (c == '\n') c = ' ';
  }
  std::cerr << "halvor-cli: " << what << "\n";
  return kExitBadUsage;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Writes firmware into a device through its USB HID bootloader.", "halvor-cli"};
  app.require_subcommand(1);

  std::string image_path;
  CLI::App* image =
      app.add_subcommand("image", "Print the verification range and checksum that FILE gives.");
  image->add_option("FILE", image_path, "Intel HEX file")->required();

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    return ReportParseError(app, error);
  }

  if (*image) return halvor::cli::RunImage(image_path, std::cout, std::cerr);
  return kExitBadUsage;
}
