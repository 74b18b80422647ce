#pragma once
#include <atomic>
#include <functional>
#include <optional>
#include <string>

#include "cli/commands.h"
#include "cli/output.h"
#include "common/clock.h"
#include "common/thread_start.h"
#include "hex/hex_source.h"
#include "link/hid_link.h"
#include "protocol/session.h"
#include "protocol/session_driver.h"

namespace halvor::cli {

class CAuditLog;
class CSystemLog;

// How one board's run ended, as the exit code, the summary, the JSON stream
// and the audit file tell it.
enum class RunResult {
  Done,              // verified (a program run), answered (a version run), erased, started
  VerifyFailed,      // exit 1
  ProgramFailed,     // exit 2: after the erase, a record could not be sent
  Unreadable,        // exit 2: the file could not be read
  NothingToProgram,  // exit 2: nothing in the file for the program flash
  FileProblems,      // exit 2: the file check turned it down
  WrongFormat,       // exit 2: --base given for a file that plainly is no raw binary
  Several,           // exit 2: several bootloaders and no choice
  Mismatch,          // exit 2: --path and --port name different interfaces
  Declined,          // exit 2: the question before an erase was not answered yes
  NotFound,          // exit 3
  NoResponse,        // exit 4
  DeviceGone,        // exit 5
  AccessDenied,      // exit 6
  NoResources,       // exit 7: no thread or no memory for the run
  Interrupted,       // exit 130, or 143 for SIGTERM
  Refused,           // exit 2: not the firmware --expect-sha256 names; nothing was opened
};
int ExitCodeOf(RunResult result);
// "verified" (or "connected" for a version run, "erased" and "started" for
// an erase or start run), "verify-failed", ...: the JSON and audit value.
std::string ResultName(RunResult result, RunGoal goal);
// "verified", "verification failed", "no response", ...: the table's words.
std::string ResultText(RunResult result, RunGoal goal);

// How a command names what it does to a board with a file, in its lines
// ("nothing to verify in fw.hex", "... was not programmed; --force sends it
// as it stands").
struct GoalWords {
  const char* command;  // "program": as the JSON and the audit file name it
  const char* verb;     // "program"
  const char* done;     // "programmed"
  const char* forced;   // "sends": what --force does with a file with problems
  const char* doing;    // "sending"
};
const GoalWords& WordsFor(RunGoal goal);
// Whether a run of `goal` reads a file: program and verify do; version,
// erase and start do not.
constexpr bool ReadsFile(RunGoal goal) {
  return goal == RunGoal::Program || goal == RunGoal::Verify;
}

// What every board of one command is run for.
struct RunPlan {
  std::string command = "program";  // as the JSON and the audit file name it
  RunGoal goal = RunGoal::Program;
  std::string hex_path;  // a program or verify run's file; "" for none
  bool start_application = true;
  bool pack = false;            // a program run: contiguous data as fewer, longer records
  bool force = false;           // send (or verify against) a file with problems as it stands
  double wait_seconds = 0;      // for the device to appear
  bool wait_forever = false;    // until it appears, or the run is cancelled
  InputOptions input;           // how the file is read (--format, --base)
  std::string expected_sha256;  // --expect-sha256: any other file is refused
};

// What every board's run of one command shares.
struct RunContext {
  IHidBackend& backend;
  const CClock& clock;
  COutput& output;
  const RunPlan& plan;
  const std::atomic<bool>* cancel = nullptr;  // set: stop at the next look
  CAuditLog* audit = nullptr;                 // --audit
  CSystemLog* syslog = nullptr;               // --audit-syslog
  // Starts the threads of the runs (each board's, each engine's worker).
  ThreadStarter start_thread = StartThread;
};

// How a board's run went.
struct BoardOutcome {
  HidDeviceInfo device;  // empty when none was opened
  RunResult result = RunResult::NotFound;
  double seconds = 0;
  // Where it ended (for an interrupted run); none when the run ended before
  // any board was looked for (its file refused, an erase declined).
  std::optional<Phase> phase = Phase::Connect;
  std::optional<BootloaderVersion> version;
  // The file as this run sent it (a program run that read it).
  std::optional<ImageResult> image;
  std::string sha256;
  std::string format;  // what the file was read as ("ihex", "elf", ...), once read
  // The file's problems by the check (none when it was not read), and
  // whether --force asked to send or verify it as it stands.
  std::optional<size_t> problems;
  // The check's notes (data for the boot flash, which is not written).
  std::optional<size_t> notes;
  bool forced = false;
  // A program run that verified, or a start run: whether the start command
  // went out. None when no start was due (--no-start, a verify, version or
  // erase run, a failure before it).
  std::optional<bool> started;
  bool audit_failed = false;  // its audit record could not be written
  std::string reason;         // why a refused run was refused ("sha256-mismatch")

  // A run whose record is not on disk does not count as done.
  int code() const {
    return result == RunResult::Done && audit_failed ? kExitUsage : ExitCodeOf(result);
  }
};

// "1.2": a bootloader version as the log line prints it.
std::string VersionText(const BootloaderVersion& version);

struct PreparedFile;

// How a wait for a device ended.
enum class Waited { Found, Interrupted, GaveUp };
// Looks for the device until `look` finds it, the run is cancelled, `stop`
// says no wait will help or the plan's wait is over (never, when it waits
// forever: it says so once, as it starts to wait); a tenth of a second of
// the run's clock apart.
Waited WaitForDevice(const RunContext& context, const std::function<bool()>& look,
                     const std::function<bool()>& stop);
// What a run says when it is interrupted while it waits for a device.
extern const char kInterruptedWaiting[];
// With both a path and a port chosen: the line that says they name two
// interfaces, when the path is attached at another port (no wait makes them
// one); "" otherwise.
std::string ChoiceMismatch(CHidLink& link, const HidChoice& choice);
// Says why no device could be opened for `choice` (not found, several,
// a path and port that do not match, access denied) and ends `outcome` so.
// `link` is the link that looked.
void ReportOpenFailure(const RunContext& context, CHidLink& link, BoardOutcome& outcome,
                       const HidOpenResult& result, const HidChoice& choice);

// A run's end, recorded: appends its audit record (flushed to disk), then
// reports its result. `device` is the opened board (null when none was),
// `started` when the run began. Returns the exit code.
int FinishRun(const RunContext& context, BoardOutcome& outcome, const HidDeviceInfo* device,
              std::chrono::steady_clock::time_point started);

// One board: its own engine, worker and session, opened, run to its end and
// recorded. Several run side by side, one a thread, all from one prepared
// file (prepared_file.h); a run never reads the file itself.
class CDeviceRun {
 public:
  // `started`: when the run began, for its seconds.
  CDeviceRun(const RunContext& context, std::shared_ptr<const PreparedFile> file,
             std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now());
  ~CDeviceRun();
  CDeviceRun(const CDeviceRun&) = delete;
  CDeviceRun& operator=(const CDeviceRun&) = delete;

  // Before anything is opened: the prepared file becomes what this run's
  // session sends and verifies, and what its record names. Nothing is read.
  void UseFile();
  // The board this run is meant for, before it is opened: named in the
  // record and the result even when it cannot be opened.
  void SetBoard(const HidDeviceInfo& device) { outcome_.device = device; }
  // The run could not have a thread (or memory) of its own: says so, and
  // the run ends as such. `what` names what was missing.
  void NoResources(const std::string& what);
  // Opens the interface `choice` names, waiting up to the plan's wait for
  // it to appear, and says which it opened. False (said) when none.
  bool Open(const HidChoice& choice);
  // With the interface open: the session, to its end.
  void Run(RemovalSource removals);
  // The run is over: appends its audit record (flushed to disk), then
  // reports its result. Returns the exit code.
  int Finish();

  const BoardOutcome& outcome() const { return outcome_; }

 private:
  class CLogRelay : public ISessionView {
   public:
    explicit CLogRelay(CDeviceRun& run) : run_(run) {}
    void AppendLog(const std::string& line) override;
    void ClearLog() override {}  // a stream keeps what it printed

   private:
    CDeviceRun& run_;
  };
  class CProgressRelay : public IProgressSink {
   public:
    explicit CProgressRelay(CDeviceRun& run) : run_(run) {}
    void OnProgress(const Progress& progress) override;

   private:
    CDeviceRun& run_;
  };

  // Shows the engine's frames through the output (-v/--trace); the
  // engine's worker calls it.
  class CTraceRelay : public IFrameObserver {
   public:
    explicit CTraceRelay(CDeviceRun& run) : run_(run) {}
    void OnFrame(const FrameSeen& frame) override;

   private:
    CDeviceRun& run_;
  };

  // The opened device, for its log lines; null before it is open.
  const HidDeviceInfo* Device() const;
  // The board this run is for, opened or not; null when none is known yet.
  const HidDeviceInfo* Board() const;
  void ReportEnd(const RunEnd& end);
  void Fail(RunResult result, const std::string& line);

  const RunContext& c_;
  const std::shared_ptr<const PreparedFile> file_;
  const std::chrono::steady_clock::time_point started_;
  CLoaderEngine engine_;
  CLogRelay view_;
  CTraceRelay trace_;
  CSession session_;
  bool opened_ = false;
  BoardOutcome outcome_;
};

// "N bootloaders are attached; ...": the one line of a refusal to choose.
std::string SeveralText(const std::vector<HidDeviceInfo>& devices);

}  // namespace halvor::cli
