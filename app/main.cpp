// halvor [FILE.hex]          the window, against the USB devices present
// halvor --simulate [SIM...] the window, against the simulated bootloader
// halvor --version, halvor --help
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/app_options.h"
#include "app/halvor_app.h"
#include "common/build_config.h"
#include "common/clock.h"
#include "link/system_hid.h"
#include "sim/sim_backend.h"

int main(int argc, char** argv) {
  halvor::AppOptions options;
  // Read before the application object exists: a mistake, the help and the
  // version need no display and open no window.
  const std::string error =
      halvor::ParseAppOptions(std::vector<std::string>(argv + 1, argv + argc), &options);
  if (!error.empty()) {
    std::fprintf(stderr, "halvor: %s (%s)\n", error.c_str(), halvor::kAppUsage);
    return 2;
  }
  if (options.action == halvor::AppOptions::Action::Help) {
    std::fputs(halvor::AppHelp().c_str(), stdout);
    return 0;
  }
  if (options.action == halvor::AppOptions::Action::Version) {
    std::printf("halvor %s\n", halvor::kHalvorVersion);
    return 0;
  }

  std::unique_ptr<halvor::IHidBackend> backend;
  if (options.simulate)
    backend = std::make_unique<halvor::CSimBackend>(halvor::SystemClock(), options.sim);
  else
    backend = halvor::MakeSystemHidBackend();

  halvor::CHalvorApp app(argc, argv);
  app.InitInstance(*backend, halvor::SystemClock(), options.hex_file, options.expected_sha256);
  return 0;
}
