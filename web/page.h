#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "link/hid_backend.h"
#include "protocol/loader_engine.h"
#include "protocol/session.h"

namespace halvor {

// The page's side of the operator's work, as the window does it: Connect,
// Load Hex File, Program, the engine's replies and the device's removal, the
// buttons after each. The session (protocol/) decides what is logged and
// which request follows which reply; this class only adapts its outcomes to
// the page's controls, which the script draws from the state read here.
//
// The browser gives the page one thread and the device lives on it, so there
// is no worker thread: Pump runs the worker's steps from the page's events
// (an input report, a removal) and its timer, and hands what they report to
// the session right away, in order, as the window handles its queued events.
class CWebPage : public INotifyWindow, private ISessionView {
 public:
  static constexpr uint32_t BTN_LOAD = 0x02;
  static constexpr uint32_t BTN_PROGRAM = 0x04;
  static constexpr uint32_t BTN_CONNECT = 0x20;

  explicit CWebPage(IHidBackend& backend);
  ~CWebPage() override;
  CWebPage(const CWebPage&) = delete;
  CWebPage& operator=(const CWebPage&) = delete;

  void OnConnect();
  // A file the operator picked or dropped, already in the page's own file
  // system (it never leaves the machine): loaded as Load Hex File would load
  // it. Refused during a run.
  void LoadHexFile(const std::string& path);
  // The picker closed without a file, or the file could not be read.
  void OnLoadFailed();
  void OnProgram();
  // Removals, then the worker's steps for as long as reports come in (up to
  // `budgetMs` of the clock), each reply handed to the session at once; then
  // the link's failing reads. True when it stopped with reports perhaps
  // still waiting, so the page comes back at once instead of on its timer.
  bool Pump(uint32_t budgetMs);

  void Post(uint32_t message, uint32_t wParam, std::vector<uint8_t> replyData) override;

  // What the page shows.
  uint32_t EnabledButtons() const { return enabled_; }
  bool ShowsDisconnect() const { return disconnect_caption_; }
  bool RunInProgress() const { return run_in_progress_; }
  const std::string& LogText() const { return log_; }
  uint32_t LogSerial() const { return log_serial_; }
  // Set when Connect found no device: the page shows the not-found box.
  bool TakeNotFound() { return std::exchange(not_found_, false); }
  void Progress(uint32_t* current, uint32_t* total) const { engine_.GetProgress(*current, *total); }
  CLoaderEngine& engine() { return engine_; }

 private:
  void AppendLog(const std::string& text) override;
  void ClearLog() override;
  void SaveButtons() { saved_ = enabled_; }
  void RestoreButtons() { enabled_ = saved_; }
  void Enable(uint32_t button, bool on) { enabled_ = on ? enabled_ | button : enabled_ & ~button; }
  void EnableWork(bool on) {
    Enable(BTN_LOAD, on);
    Enable(BTN_PROGRAM, on);
  }
  bool LoadAndLog(const std::string& path);
  void OnNote(const LoaderNote& note);
  void OnLoaderResponse(uint32_t code, const std::vector<uint8_t>& data);
  void OnLoaderNoResponse(uint32_t code);
  void OnDeviceChange(uint32_t event, uint32_t deviceType, const std::string& path);

  IHidBackend& backend_;
  CLoaderEngine engine_;
  CSession session_;
  std::deque<LoaderNote> notes_;
  uint32_t enabled_ = BTN_CONNECT;
  uint32_t saved_ = 0;
  bool disconnect_caption_ = false;
  bool run_in_progress_ = false;
  bool not_found_ = false;
  std::string log_;
  uint32_t log_serial_ = 0;
};

}  // namespace halvor
