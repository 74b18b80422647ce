// halvor.exe [FILE]            the window, against the USB devices present
// halvor.exe --simulate [SIM]  the window, against the simulated bootloader
// halvor.exe --help, --version
// A window program has no console: what it has to say about its command
// line (a mistake, the help, the version) is said in a message box.
#include <windows.h>

#include <memory>
#include <string>

#include "app/app_options.h"
#include "common/build_config.h"
#include "common/clock.h"
#include "link/win_hid_backend.h"
#include "sim/sim_backend.h"
#include "win/halvor_app.h"
#include "win/win_text.h"

namespace {

constexpr const wchar_t* kBoxCaption = L"Halvor";

void Say(const std::string& text, UINT icon) {
  MessageBoxW(nullptr, halvor::win::Wide(text).c_str(), kBoxCaption, MB_OK | icon);
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  halvor::AppOptions options;
  const std::string error = halvor::ParseAppOptions(halvor::win::Utf8Arguments(), &options);
  if (!error.empty()) {
    Say("halvor: " + error + "\n\n" + halvor::kAppUsage, MB_ICONERROR);
    return 2;
  }
  if (options.action == halvor::AppOptions::Action::Help) {
    Say(halvor::AppHelp(), MB_ICONINFORMATION);
    return 0;
  }
  if (options.action == halvor::AppOptions::Action::Version) {
    Say(std::string("halvor ") + halvor::kHalvorVersion, MB_ICONINFORMATION);
    return 0;
  }

  std::unique_ptr<halvor::IHidBackend> backend;
  if (options.simulate) {
    backend = std::make_unique<halvor::CSimBackend>(halvor::SystemClock(), options.sim);
  } else {
    // The window registers itself for removal notices, so the backend keeps
    // no watcher of its own: each notice comes once.
    backend = std::make_unique<halvor::CWinHidBackend>(halvor::WinHidCalls::System(), nullptr);
  }
  halvor::win::CHalvorApp app(instance);
  app.InitInstance(*backend, halvor::SystemClock(), options.hex_file, options.expected_sha256);
  return 0;
}
