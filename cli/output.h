#pragma once
#include <iosfwd>
#include <map>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "link/hid_backend.h"
#include "protocol/session_driver.h"

namespace halvor::cli {

// How a command prints, from its options and where stderr goes.
struct OutputOptions {
  bool json = false;      // --json: one JSON object a line on stdout, nothing else there
  bool quiet = false;     // -q: errors only
  bool progress = false;  // --progress: plain progress lines when stderr is no terminal
  bool terminal = false;  // stderr is a terminal: a progress bar, redrawn in place
  int width = 80;         // the terminal's columns
};

// Everything a command prints goes through here, from any thread: log lines
// and answers on stdout, errors and progress on stderr, or all of it as JSON
// lines on stdout. It keeps the progress bar off every line that something
// else prints, so the two never share one.
class COutput {
 public:
  COutput(const OutputOptions& options, std::ostream& out, std::ostream& err);
  ~COutput();
  COutput(const COutput&) = delete;
  COutput& operator=(const COutput&) = delete;

  bool json() const { return o_.json; }
  bool quiet() const { return o_.quiet; }
  // Several boards in one run: each log line and error names its board
  // ("[1-1.2] Device connected").
  void set_several(bool several) { several_ = several; }
  // "[1-1.2] " for a board of several (its path when it has no port), "" else.
  std::string Prefix(const HidDeviceInfo* device) const;

  // A log line of a session (the system's texts): stdout, or a "log" event.
  void Log(const std::string& text, const HidDeviceInfo* device = nullptr);
  // An error: one line on stderr, "halvor-cli: " first unless `prefixed` is
  // false (the system's own texts stand alone); with --json also an "error"
  // event. Never silenced.
  void Error(const std::string& text, const HidDeviceInfo* device = nullptr, bool prefixed = true);
  // A warning (a file sent as it stands): like an error, as a "warning"
  // event; silenced by -q.
  void Warning(const std::string& text, bool prefixed = true);
  // A word to the operator on stderr (what a command waits for); nothing
  // with --json or -q.
  void Note(const std::string& text);
  // Which interface a command opened: a line on stderr, or an "opened" event.
  void Opened(const HidDeviceInfo& device);
  // Progress of the run on `device` (null for a run without several boards).
  void Progress(const HidDeviceInfo* device, const halvor::Progress& progress);
  // The run on `device` is over; `completed` when its last phase ended as it
  // should (that phase is then shown at 100 %).
  void ProgressDone(const HidDeviceInfo* device, bool completed);
  // The answer of a command (image, check, list, doctor) on stdout; nothing
  // with --json, where the command sends events instead.
  void Answer(const std::string& line);
  // A summary line on stdout (result lines, the table); nothing with --json
  // or -q.
  void Summary(const std::string& line);
  // A JSON event (only with --json): result events are never silenced.
  void Event(const nlohmann::ordered_json& event);
  // The last JSON line of every command: {"event":"exit","exit_code":N}.
  void Exit(int code);

 private:
  struct Bar {
    std::string label;
    Phase phase = Phase::Connect;
    int percent = 0;
    uint32_t total = 0;
    int line_percent = -1;  // the last percentage printed as a plain line
  };

  void Say(const char* event, const std::string& text, const HidDeviceInfo* device, bool prefixed);
  void EmitProgress(const HidDeviceInfo* device, Bar& bar, uint32_t current, uint32_t total);
  // The bar's phase at its end.
  void EmitDone(const HidDeviceInfo* device, Bar& bar);
  void WriteEvent(const nlohmann::ordered_json& event);
  void ClearBar();
  void DrawBar();

  const OutputOptions o_;
  std::ostream& out_;
  std::ostream& err_;
  bool several_ = false;
  std::mutex mutex_;
  std::map<std::string, Bar> bars_;  // runs in progress, by device path
  size_t drawn_ = 0;                 // characters of the bar now on the terminal
};

}  // namespace halvor::cli
