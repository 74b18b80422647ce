// halvor            the window, against the USB devices present
// halvor --simulate the window, against the simulated bootloader
// halvor --version, halvor --help
#include <cstdio>
#include <cstring>
#include <memory>

#include "app/halvor_app.h"
#include "common/build_config.h"
#include "common/clock.h"
#include "link/hidapi_backend.h"
#include "sim/sim_backend.h"

namespace {

std::unique_ptr<halvor::IHidBackend> SimulatedDevice() {
  halvor::SimOptions options;
  // Like a real device that the operator still has to reset: the first few
  // version requests go unanswered.
  options.faults.push_back({halvor::SimFault::Kind::BootAfter, 3, 0});
  return std::make_unique<halvor::CSimBackend>(halvor::SystemClock(), options);
}

constexpr const char* kUsage =
    "usage: halvor [--simulate]\n"
    "Writes firmware into a device through its USB HID bootloader, in a window.\n"
    "  --simulate   run against the built-in simulated bootloader\n"
    "  --version    print the version and exit\n"
    "  -h, --help   print this help and exit\n"
    "The command line front end is halvor-cli; see halvor(1) and halvor-cli(1).\n";

}  // namespace

int main(int argc, char** argv) {
  bool simulate = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--simulate") == 0) {
      simulate = true;
      continue;
    }
    // Answered before any window or display is touched.
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("halvor %s\n", halvor::kHalvorVersion);
      return 0;
    }
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    std::fprintf(stderr, "halvor: unknown argument '%s' (usage: halvor [--simulate])\n", argv[i]);
    return 2;
  }

  std::unique_ptr<halvor::IHidBackend> backend;
  if (simulate)
    backend = SimulatedDevice();
  else
    backend = std::make_unique<halvor::CHidapiBackend>();

  halvor::CHalvorApp app(argc, argv);
  app.InitInstance(*backend, halvor::SystemClock());
  return 0;
}
