// What the page's script calls: one page, its backend (WebHID, or the
// simulated bootloader when the page is opened with ?simulate), and the
// events the script hands in.
#include <emscripten/emscripten.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/message_format.h"
#include "protocol/commands.h"
#include "sim/sim_faults.h"
#include "web/page.h"
#include "web/sim_web_backend.h"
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
  std::unique_ptr<halvor::IHidBackend> backend;
  halvor::CWebHidBackend* webhid = nullptr;
  halvor::CWebSimBackend* sim = nullptr;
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
// command line's --sim-fault takes them). Returns "" or what is wrong with
// a fault.
EMSCRIPTEN_KEEPALIVE const char* halvor_start(int simulate, const char* faults) {
  Page& p = The();
  Scratch().clear();
  p.page.reset();
  p.webhid = nullptr;
  p.sim = nullptr;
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
    auto sim = std::make_unique<halvor::CWebSimBackend>(
        std::make_unique<halvor::CSimBackend>(halvor::SystemClock(), options));
    p.sim = sim.get();
    p.backend = std::move(sim);
  } else {
    auto webhid = std::make_unique<halvor::CWebHidBackend>(&Send);
    p.webhid = webhid.get();
    p.backend = std::move(webhid);
  }
  p.page = std::make_unique<halvor::CWebPage>(*p.backend);
  return Scratch().c_str();
}

EMSCRIPTEN_KEEPALIVE void halvor_connect() { The().page->OnConnect(); }
EMSCRIPTEN_KEEPALIVE void halvor_load(const char* path) { The().page->LoadHexFile(path); }
EMSCRIPTEN_KEEPALIVE void halvor_load_failed() { The().page->OnLoadFailed(); }
EMSCRIPTEN_KEEPALIVE void halvor_program() { The().page->OnProgram(); }
EMSCRIPTEN_KEEPALIVE int halvor_pump(uint32_t budget_ms) { return The().page->Pump(budget_ms); }

// The page's state: the enabled buttons (0x02 Load, 0x04 Program, 0x20
// Connect), 0x100 when Connect reads "Disconnect", 0x200 during a Program
// run.
EMSCRIPTEN_KEEPALIVE uint32_t halvor_state() {
  const halvor::CWebPage& page = *The().page;
  return page.EnabledButtons() | (page.ShowsDisconnect() ? 0x100u : 0u) |
         (page.RunInProgress() ? 0x200u : 0u);
}
EMSCRIPTEN_KEEPALIVE uint32_t halvor_log_serial() { return The().page->LogSerial(); }
EMSCRIPTEN_KEEPALIVE const char* halvor_log() { return The().page->LogText().c_str(); }
EMSCRIPTEN_KEEPALIVE int halvor_take_not_found() { return The().page->TakeNotFound(); }
EMSCRIPTEN_KEEPALIVE const char* halvor_not_found_text() {
  Scratch() = halvor::DeviceNotFoundText(halvor::TargetVendorId, halvor::TargetProductId);
  return Scratch().c_str();
}
EMSCRIPTEN_KEEPALIVE uint32_t halvor_progress_current() {
  uint32_t current = 0, total = 0;
  The().page->Progress(&current, &total);
  return current;
}
EMSCRIPTEN_KEEPALIVE uint32_t halvor_progress_total() {
  uint32_t current = 0, total = 0;
  The().page->Progress(&current, &total);
  return total;
}

// WebHID's side: the IDs the chooser is asked for, a device opened by the
// script, its input reports, a failed send, its leaving.
EMSCRIPTEN_KEEPALIVE uint32_t halvor_vendor_id() { return halvor::TargetVendorId; }
EMSCRIPTEN_KEEPALIVE uint32_t halvor_product_id() { return halvor::TargetProductId; }
EMSCRIPTEN_KEEPALIVE void halvor_hid_add(int id, uint32_t vendor, uint32_t product,
                                         const char* name) {
  if (The().webhid != nullptr)
    The().webhid->AddDevice(id, static_cast<uint16_t>(vendor), static_cast<uint16_t>(product),
                            name);
}
EMSCRIPTEN_KEEPALIVE void halvor_hid_input(int id, const uint8_t* data, size_t length) {
  if (The().webhid != nullptr) The().webhid->InputReport(id, data, length);
}
EMSCRIPTEN_KEEPALIVE void halvor_hid_send_failed(int id) {
  if (The().webhid != nullptr) The().webhid->SendFailed(id);
}
EMSCRIPTEN_KEEPALIVE void halvor_hid_removed(int id) {
  if (The().webhid != nullptr) The().webhid->Removed(id);
}
EMSCRIPTEN_KEEPALIVE int halvor_hid_in_use(int id) {
  return The().webhid != nullptr && The().webhid->InUse(id);
}

// The verification range's checksum of the loaded file, built anew: how the
// page's figures measure the image on its own.
EMSCRIPTEN_KEEPALIVE uint32_t halvor_image() {
  return The().page->engine().hex().BuildImage().checksum;
}

// The simulated device's flash window (0x500000 bytes from 0x9D000000),
// copied to `out`; false without a simulated device.
EMSCRIPTEN_KEEPALIVE int halvor_sim_flash(uint8_t* out, size_t capacity) {
  if (The().sim == nullptr) return 0;
  const std::vector<uint8_t> flash = The().sim->sim().Flash();
  std::memcpy(out, flash.data(), std::min(capacity, flash.size()));
  return 1;
}
EMSCRIPTEN_KEEPALIVE uint32_t halvor_sim_frames() {
  return The().sim != nullptr ? The().sim->sim().Stats().frames : 0;
}

}  // extern "C"
