// What the page's script calls: one page, its backend (WebHID, or the
// simulated bootloader when the page is opened with ?simulate), and the
// events the script hands in.
#include <emscripten/emscripten.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "link/no_wait_backend.h"
#include "protocol/commands.h"
#include "sim/sim_backend.h"
#include "sim/sim_faults.h"
#include "web/page.h"
#include "web/webhid_backend.h"

namespace {

// Output reports go to the script, which sends them with WebHID in order.
// clang-format off
EM_JS(void, halvor_js_send, (int id, const uint8_t* data, size_t length), {
  Module.halvorSend(id, HEAPU8.slice(data, data + length));
});
// clang-format on

void Send(int id, const uint8_t* data, size_t length) { halvor_js_send(id, data, length); }

struct Page {
  // The simulated bootloader, behind reads that never wait; or WebHID.
  std::unique_ptr<halvor::CSimBackend> sim;
  std::unique_ptr<halvor::CNoWaitBackend> no_wait;
  std::unique_ptr<halvor::CWebHidBackend> webhid;
  std::unique_ptr<halvor::CWebPage> page;
};

Page& The() {
  static Page page;
  return page;
}

std::string& Scratch() {
  static std::string text;
  return text;
}

}  // namespace

extern "C" {

// Sets the page up with WebHID, or with the simulated bootloader when
// `simulate` is set, carrying the faults in `faults` (one a line, as the
// command line's --sim-fault takes them). `deviceAccess` is false where the
// browser cannot reach HID devices. Returns "" or what is wrong with a
// fault.
EMSCRIPTEN_KEEPALIVE const char* halvor_start(int simulate, const char* faults, int deviceAccess) {
  Page& p = The();
  Scratch().clear();
  p.page.reset();
  p.no_wait.reset();
  p.sim.reset();
  p.webhid.reset();
  halvor::IHidBackend* backend = nullptr;
  if (simulate) {
    halvor::SimOptions options;
    std::vector<std::string> texts;
    std::string all = faults != nullptr ? faults : "";
    size_t at = 0;
    while (at < all.size()) {
      size_t end = all.find('\n', at);
      if (end == std::string::npos) end = all.size();
      if (end > at) texts.push_back(all.substr(at, end - at));
      at = end + 1;
    }
    std::string error;
    if (!halvor::ParseSimFaults(texts, &options.faults, &error)) {
      Scratch() = error;
      return Scratch().c_str();
    }
    p.sim = std::make_unique<halvor::CSimBackend>(halvor::SystemClock(), options);
    p.no_wait = std::make_unique<halvor::CNoWaitBackend>(*p.sim);
    backend = p.no_wait.get();
  } else {
    p.webhid = std::make_unique<halvor::CWebHidBackend>(&Send);
    backend = p.webhid.get();
  }
  p.page = std::make_unique<halvor::CWebPage>(*backend, simulate || deviceAccess, simulate);
  return Scratch().c_str();
}

// The operator's commands and what the script has for the workflow.
EMSCRIPTEN_KEEPALIVE void halvor_connect() { The().page->workflow().OnConnectClicked(); }
EMSCRIPTEN_KEEPALIVE void halvor_load_hex() { The().page->workflow().OnLoadHex(); }
EMSCRIPTEN_KEEPALIVE void halvor_program() { The().page->workflow().OnProgram(); }
EMSCRIPTEN_KEEPALIVE void halvor_about() {
  The().page->workflow().OnSysCommand(halvor::IDM_ABOUTBOX);
}
EMSCRIPTEN_KEEPALIVE void halvor_answer(int which, int yes) {
  The().page->workflow().OnAnswer(static_cast<halvor::WorkflowQuestion>(which), yes != 0);
}
// The chooser's file, already in the page's own file system (it never
// leaves the machine), or none.
EMSCRIPTEN_KEEPALIVE void halvor_file_chosen(const char* path) {
  The().page->workflow().OnFileChosen(path);
}
EMSCRIPTEN_KEEPALIVE void halvor_file_cancelled() {
  The().page->workflow().OnFileChoiceCancelled();
}
// A file dropped on the page.
EMSCRIPTEN_KEEPALIVE void halvor_load(const char* path) {
  The().page->workflow().LoadHexFile(path);
}
EMSCRIPTEN_KEEPALIVE int halvor_takes_files() { return The().page->workflow().TakesFiles(); }
EMSCRIPTEN_KEEPALIVE int halvor_is_firmware(const char* name) {
  return halvor::IsFirmwareFileName(name);
}
// What the file picker offers: ".hex,.ihx,...".
EMSCRIPTEN_KEEPALIVE const char* halvor_firmware_accept() {
  Scratch().clear();
  for (const std::string& extension : halvor::FirmwareExtensions())
    Scratch() += (Scratch().empty() ? "" : ",") + extension;
  return Scratch().c_str();
}
EMSCRIPTEN_KEEPALIVE void halvor_device_chosen() { The().page->OnDeviceChosen(); }
EMSCRIPTEN_KEEPALIVE void halvor_tick() { The().page->workflow().OnProgressTimer(); }
EMSCRIPTEN_KEEPALIVE int halvor_pump(uint32_t budget_ms) {
  return The().page->workflow().Pump(budget_ms);
}
// Closing the tab now would leave the device half written.
EMSCRIPTEN_KEEPALIVE int halvor_run_in_progress() {
  return The().page->workflow().run_in_progress();
}

// WebHID's side: the IDs the chooser is asked for, a device opened by the
// script, its input reports, a failed send, its leaving.
EMSCRIPTEN_KEEPALIVE uint32_t halvor_vendor_id() { return halvor::TargetVendorId; }
EMSCRIPTEN_KEEPALIVE uint32_t halvor_product_id() { return halvor::TargetProductId; }
EMSCRIPTEN_KEEPALIVE void halvor_hid_add(int id, uint32_t vendor, uint32_t product,
                                         const char* name) {
  if (The().webhid)
    The().webhid->AddDevice(id, static_cast<uint16_t>(vendor), static_cast<uint16_t>(product),
                            name);
}
EMSCRIPTEN_KEEPALIVE void halvor_hid_input(int id, const uint8_t* data, size_t length) {
  if (The().webhid) The().webhid->InputReport(id, data, length);
}
EMSCRIPTEN_KEEPALIVE void halvor_hid_send_failed(int id) {
  if (The().webhid) The().webhid->SendFailed(id);
}
EMSCRIPTEN_KEEPALIVE void halvor_hid_removed(int id) {
  if (The().webhid) The().webhid->Removed(id);
}
EMSCRIPTEN_KEEPALIVE int halvor_hid_in_use(int id) {
  return The().webhid && The().webhid->InUse(id);
}

// The verification range's checksum of the loaded file, built anew: how the
// page's figures measure the image on its own.
EMSCRIPTEN_KEEPALIVE uint32_t halvor_image() {
  return The().page->workflow().engine().hex().BuildImage().checksum;
}

// The simulated device's flash window (0x500000 bytes from 0x9D000000),
// copied to `out`; false without a simulated device.
EMSCRIPTEN_KEEPALIVE int halvor_sim_flash(uint8_t* out, size_t capacity) {
  if (The().sim == nullptr) return 0;
  const std::vector<uint8_t> flash = The().sim->Flash();
  std::memcpy(out, flash.data(), std::min(capacity, flash.size()));
  return 1;
}
EMSCRIPTEN_KEEPALIVE uint32_t halvor_sim_frames() {
  return The().sim != nullptr ? The().sim->Stats().frames : 0;
}

}  // extern "C"
