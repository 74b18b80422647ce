#pragma once
#include <atomic>
#include <chrono>
#include <functional>
#include <iosfwd>
#include <map>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <streambuf>
#include <string>

#include "link/hid_backend.h"
#include "protocol/frame_observer.h"
#include "protocol/session_driver.h"

namespace halvor::cli {

// Ports in the order a person counts them: "1-1.2" before "1-1.10".
bool NaturalLess(const std::string& a, const std::string& b);

// "connecting", "erasing", "programming", ...: what a board in `phase` is
// doing, as the status line and the interrupted line say it.
const char* PhaseDoing(Phase phase);

// How a command prints, from its options and where stderr goes.
struct OutputOptions {
  bool json = false;      // --json: one JSON object a line on stdout, nothing else there
  bool quiet = false;     // -q: errors only
  bool trace = false;     // -v/--trace: each frame sent and received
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
  bool trace() const { return o_.trace; }
  // Several boards in one run: each log line and error names its board
  // ("[1-1.2] Device connected").
  void set_several(bool several) { several_ = several; }
  // "[1-1.2] " for a board of several (its path when it has no port), "" else.
  std::string Prefix(const HidDeviceInfo* device) const;

  // A log line of a session (the system's texts): stdout, or a "log" event.
  void Log(const std::string& text, const HidDeviceInfo* device = nullptr);
  // An error: one line on stderr, "halvor-cli: " first; with --json also an
  // "error" event. Never silenced.
  void Error(const std::string& text, const HidDeviceInfo* device = nullptr);
  // An error in the system's own words (a device not found, a node that may
  // not be opened, a line of the file check): as Error, but the text stands
  // alone, without "halvor-cli: ".
  void SystemError(const std::string& text, const HidDeviceInfo* device = nullptr);
  // A warning (a file sent as it stands): like an error, as a "warning"
  // event; silenced by -q.
  void Warning(const std::string& text);
  // A warning in the system's own words (a line of the file check): as
  // Warning, without "halvor-cli: ".
  void SystemWarning(const std::string& text);
  // A word to the operator on stderr (what a command waits for); nothing
  // with --json or -q.
  void Note(const std::string& text);
  // A question to the operator on stderr, without a line end: the answer is
  // typed after it. Asked whatever --json and -q say.
  void Ask(const std::string& text);
  // Ends the line of a question that got no answer typed after it (the
  // operator pressed Ctrl-C there), so that what follows starts a line.
  void EndQuestion();
  // Which interface a command opened: a line on stderr, or an "opened" event.
  void Opened(const HidDeviceInfo& device);
  // Progress of the run on `device` (null for a run without several boards).
  void Progress(const HidDeviceInfo* device, const halvor::Progress& progress);
  // The run on `device` is over; `completed` when its last phase ended as it
  // should (that phase is then shown at 100 %). `word` is how it ended
  // ("verified", "verification failed"): a run that failed says it where its
  // progress stopped, and a board of several shows it until the others end.
  void ProgressDone(const HidDeviceInfo* device, bool completed, const std::string& word = "");
  // A frame of the run on `device` (-v/--trace): one line on stderr
  // ("trace: [1-1.2] 15 ms send version 3 bytes: 01 21 10"), or a "trace"
  // event. Asked for, so -q does not silence it.
  void Trace(const HidDeviceInfo* device, const FrameSeen& frame);
  // What time it is for a trace, whose milliseconds count from when the
  // output was made (the run's start) or from when this is set (tests).
  using TraceClock = std::function<std::chrono::steady_clock::time_point()>;
  void set_trace_clock(TraceClock now);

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
    std::chrono::steady_clock::time_point phase_began;
    bool finished = false;  // its run is over; `word` says how
    std::string word;
  };

  void Say(const char* event, const std::string& text, const HidDeviceInfo* device, bool prefixed);
  // `done`: the phase has reached its end (an erase or a verification has
  // no percentage before that: its attempts are no measure of how far it is).
  void EmitProgress(const HidDeviceInfo* device, Bar& bar, uint32_t current, uint32_t total,
                    bool done = false);
  // "erase 3 s" or "program 42%": where a bar is.
  static std::string Where(const Bar& bar);
  // The status of several boards, one entry each, or a summary when that
  // is wider than `room`.
  std::string SeveralStatus(size_t room) const;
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
  TraceClock trace_now_ = [] { return std::chrono::steady_clock::now(); };
  std::chrono::steady_clock::time_point trace_began_ = trace_now_();
};

// Standard output for the program's own text: the bytes go to `fd` as
// they are flushed, and the first failed write is remembered (its errno), so
// that a full disk or a failing device is said instead of passed over. What
// cannot be written is dropped; the run goes on.
class CFdOutBuf : public std::streambuf {
 public:
  explicit CFdOutBuf(int fd) : fd_(fd) { setp(buffer_, buffer_ + sizeof buffer_); }
  ~CFdOutBuf() override { sync(); }
  CFdOutBuf(const CFdOutBuf&) = delete;
  CFdOutBuf& operator=(const CFdOutBuf&) = delete;

  // The errno of the first write that failed; 0 when none did.
  int error() const { return error_.load(); }

 protected:
  int_type overflow(int_type ch) override;
  int sync() override;

 private:
  void Drain();

  const int fd_;
  char buffer_[4096];
  std::atomic<int> error_{0};
};

// The exit code once the command is over and standard output has been
// flushed: a failed write (not a closed pipe, whose reader chose to stop
// reading) is said on stderr, and where what was printed is the result
// (`resultOnStdout`) the code becomes kExitUsage; a run that a signal
// stopped keeps its code.
int StdoutVerdict(int code, int writeError, bool resultOnStdout, std::ostream& err);

}  // namespace halvor::cli
