// The operator's work on the page, following the window's handlers step for
// step; the session sequence itself lives in CSession.
#include "web/page.h"

#include "common/clock.h"
#include "protocol/commands.h"
#include "protocol/device_change.h"
#include "protocol/session_texts.h"

namespace halvor {

CWebPage::CWebPage(IHidBackend& backend)
    : backend_(backend), engine_(backend), session_(engine_, *this) {
  // The page has no use for the file's digest (there is no audit file), and
  // it would cost a pass over the file on every Program.
  engine_.hex().set_digest(false);
  engine_.SetNotifyWindow(this);
}

CWebPage::~CWebPage() {
  engine_.SetNotifyWindow(nullptr);
  engine_.CloseLink();
}

void CWebPage::Post(uint32_t message, uint32_t wParam, std::vector<uint8_t> replyData) {
  notes_.push_back({message, wParam, std::move(replyData)});
}

void CWebPage::AppendLog(const std::string& text) {
  log_ += text;
  log_ += '\n';
  ++log_serial_;
}

void CWebPage::ClearLog() {
  log_.clear();
  ++log_serial_;
}

void CWebPage::OnConnect() {
  if (session_.connected()) {
    // A run that failed its verification and was looking for where the
    // device differs: what it knows so far.
    session_.StopSearch();
    session_.set_connected(false);
    if (engine_.IsLinkOpen()) engine_.CloseLink();
    run_in_progress_ = false;
    AppendLog(texts::kDisconnected);
    EnableWork(false);
    disconnect_caption_ = false;
    Enable(BTN_CONNECT, true);
    return;
  }
  if (engine_.IsLinkOpen()) engine_.CloseLink();
  if (!engine_.OpenLink(TargetVendorId, TargetProductId)) {
    for (const std::string& line : engine_.link().Problems()) AppendLog(line);
    // A request still in progress runs out its attempts on the closed link
    // and ends in the no-response message: the page goes on stepping the
    // engine, as the window restarts its worker.
    not_found_ = true;
    return;
  }
  session_.RequestVersion();
  SaveButtons();
  EnableWork(false);
}

bool CWebPage::LoadAndLog(const std::string& path) {
  const bool loaded = engine_.LoadHexPath(path);
  session_.LogLoad(loaded);
  return loaded;
}

void CWebPage::LoadHexFile(const std::string& path) {
  // The engine reads the file during a run.
  if (run_in_progress_) return;
  if (enabled_ & BTN_LOAD) {
    SaveButtons();
    if (LoadAndLog(path)) Enable(BTN_PROGRAM, true);
    return;
  }
  // Not connected yet: the file is loaded and logged, and Program stays
  // disabled until the bootloader answers.
  LoadAndLog(path);
}

void CWebPage::OnLoadFailed() {
  if (run_in_progress_) return;
  if (enabled_ & BTN_LOAD) SaveButtons();
  session_.LogLoad(false);
}

void CWebPage::OnProgram() {
  if (run_in_progress_ || !(enabled_ & BTN_PROGRAM)) return;
  // Nothing to program: say why, erase nothing, leave the buttons alone.
  if (!session_.CheckProgram()) return;
  SaveButtons();
  EnableWork(false);
  run_in_progress_ = true;
  session_.StartErase();
}

void CWebPage::OnNote(const LoaderNote& note) {
  if (note.message == WM_LOADER_RESPONSE)
    OnLoaderResponse(note.wParam, note.data);
  else if (note.message == WM_LOADER_NO_RESPONSE)
    OnLoaderNoResponse(note.wParam);
}

void CWebPage::OnLoaderResponse(uint32_t code, const std::vector<uint8_t>& data) {
  const SessionOutcome outcome = session_.OnLoaderResponse(code, data);
  if (outcome == SessionOutcome::Connected) {
    EnableWork(true);
    disconnect_caption_ = true;
  } else if (EndsRun(outcome)) {
    RestoreButtons();
    run_in_progress_ = false;
  }
  if (!session_.connected()) EnableWork(false);
}

void CWebPage::OnLoaderNoResponse(uint32_t code) {
  const SessionOutcome outcome = session_.OnLoaderNoResponse(code);
  if (EndsRun(outcome)) {
    RestoreButtons();
    run_in_progress_ = false;
  }
  if (!session_.connected()) EnableWork(false);
}

void CWebPage::OnDeviceChange(uint32_t event, uint32_t deviceType, const std::string& path) {
  // A connected page disconnects; one still waiting for the bootloader
  // closes the link and searches again, as the window does.
  if (session_.OnDeviceChange(event, deviceType, path) == SessionOutcome::DeviceGone) OnConnect();
}

bool CWebPage::Pump(uint32_t budgetMs) {
  for (const std::string& path : backend_.TakeRemovals())
    OnDeviceChange(kDeviceRemoveComplete, kDeviceTypeInterface, path);
  const CClock& clock = SystemClock();
  const uint32_t start = clock.NowMs();
  bool more = false;
  for (;;) {
    const bool got = engine_.Step();
    while (!notes_.empty()) {
      LoaderNote note = std::move(notes_.front());
      notes_.pop_front();
      OnNote(note);
    }
    if (!got) break;
    if (clock.NowMs() - start >= budgetMs) {
      more = true;
      break;
    }
  }
  // Reads that keep failing count as the device's removal, should its
  // notice not come.
  if (session_.CheckLink() == SessionOutcome::DeviceGone) OnConnect();
  return more;
}

}  // namespace halvor
