// One board's run: open it, let the session run its course, say how it went
// and record it.
#include "cli/device_run.h"

#include <cmath>

#include "cli/audit_log.h"
#include "cli/commands.h"
#include "cli/expected_firmware.h"
#include "cli/interrupt.h"
#include "cli/json_line.h"
#include "cli/prepared_file.h"
#include "cli/system_log.h"
#include "common/message_format.h"
#include "protocol/commands.h"

namespace halvor::cli {
namespace {

// What a run of `goal` stopped halfway was doing, and what that leaves on
// the board.
const char* LeftBehind(RunGoal goal, Phase phase) {
  if (phase == Phase::Connect) return "nothing on it was changed";
  switch (goal) {
    case RunGoal::Program:
      break;
    case RunGoal::Erase:
      // The device erases on its own once it has the request.
      return "its flash may be partly erased";
    case RunGoal::Start:
      return "the start command may have been sent: its application may be running";
    case RunGoal::Verify:
    case RunGoal::Version:
      return "nothing on it was changed";
  }
  switch (phase) {
    case Phase::Connect:
      return "nothing on it was changed";
    case Phase::Erase:
      return "its flash may be erased";
    case Phase::Program:
      return "its flash is erased and only partly written";
    case Phase::Verify:
      return "it is written but not verified";
    case Phase::Start:
      return "it is programmed and verified, but its application may not have been started";
  }
  return "its state is unknown";
}

// How a run that did not come to its good end ended, in a word or two
// after its progress.
std::string EndWord(const RunEnd& end) {
  if (!end.no_thread.empty()) return "no thread";
  if (end.interrupted) return "interrupted";
  switch (end.outcome) {
    case SessionOutcome::VerifyFailed:
      return "verification failed";
    case SessionOutcome::ProgramFailed:
      return "programming failed";
    case SessionOutcome::NoResponse:
    case SessionOutcome::Started:  // its command was not sent
      return "no response";
    case SessionOutcome::DeviceGone:
      return "device gone";
    default:
      return "failed";
  }
}

std::string Described(const HidDeviceInfo& device) {
  if (device.port.empty()) return "the board at " + device.path;
  return "the board at port " + device.port + " (" + device.path + ")";
}

}  // namespace

const GoalWords& WordsFor(RunGoal goal) {
  static const GoalWords kProgram{"program", "program", "programmed", "sends", "sending"};
  static const GoalWords kVerify{"verify", "verify", "verified", "verifies", "verifying"};
  // A version, erase or start run reads no file: only its command's name is
  // ever said.
  static const GoalWords kVersion{"version", "ask", "asked", "asks", "asking"};
  static const GoalWords kErase{"erase", "erase", "erased", "erases", "erasing"};
  static const GoalWords kStart{"start", "start", "started", "starts", "starting"};
  switch (goal) {
    case RunGoal::Program:
      return kProgram;
    case RunGoal::Verify:
      return kVerify;
    case RunGoal::Erase:
      return kErase;
    case RunGoal::Start:
      return kStart;
    case RunGoal::Version:
      break;
  }
  return kVersion;
}

int ExitCodeOf(RunResult result) {
  switch (result) {
    case RunResult::Done:
      return kExitOk;
    case RunResult::VerifyFailed:
      return kExitVerifyFailed;
    case RunResult::ProgramFailed:
    case RunResult::Unreadable:
    case RunResult::NothingToProgram:
    case RunResult::FileProblems:
    case RunResult::WrongFormat:
    case RunResult::Several:
    case RunResult::Mismatch:
    case RunResult::Declined:
    case RunResult::Refused:
      return kExitUsage;
    case RunResult::NotFound:
      return kExitNotFound;
    case RunResult::NoResponse:
      return kExitNoResponse;
    case RunResult::DeviceGone:
      return kExitDeviceGone;
    case RunResult::AccessDenied:
      return kExitAccessDenied;
    case RunResult::NoResources:
      return kExitNoResources;
    case RunResult::Interrupted:
      return InterruptedExitCode();
  }
  return kExitNoResponse;
}

std::string ResultName(RunResult result, RunGoal goal) {
  switch (result) {
    case RunResult::Done:
      switch (goal) {
        case RunGoal::Version:
          return "connected";
        case RunGoal::Erase:
          return "erased";
        case RunGoal::Start:
          return "started";
        case RunGoal::Program:
        case RunGoal::Verify:
          break;
      }
      return "verified";
    case RunResult::VerifyFailed:
      return "verify-failed";
    case RunResult::ProgramFailed:
      return "program-failed";
    case RunResult::Unreadable:
      return "unreadable";
    case RunResult::NothingToProgram:
      return "nothing-to-send";
    case RunResult::FileProblems:
      return "file-problems";
    case RunResult::WrongFormat:
      return "wrong-format";
    case RunResult::Several:
      return "several";
    case RunResult::Mismatch:
      return "path-port-mismatch";
    case RunResult::Declined:
      return "declined";
    case RunResult::NotFound:
      return "not-found";
    case RunResult::NoResponse:
      return "no-response";
    case RunResult::DeviceGone:
      return "device-gone";
    case RunResult::AccessDenied:
      return "access-denied";
    case RunResult::NoResources:
      return "no-resources";
    case RunResult::Interrupted:
      return "interrupted";
    case RunResult::Refused:
      return "refused";
  }
  return "?";
}

std::string ResultText(RunResult result, RunGoal goal) {
  switch (result) {
    case RunResult::VerifyFailed:
      return "verification failed";
    case RunResult::ProgramFailed:
      return "programming failed";
    case RunResult::NothingToProgram:
      return "nothing to send";
    case RunResult::FileProblems:
      return "file has problems";
    case RunResult::WrongFormat:
      return "wrong format";
    case RunResult::Several:
      return "several attached";
    case RunResult::Mismatch:
      return "path and port differ";
    case RunResult::NoResources:
      return "no thread or memory";
    case RunResult::Refused:
      return "not the expected firmware";
    default: {
      std::string name = ResultName(result, goal);
      for (char& ch : name) {
        if (ch == '-') ch = ' ';
      }
      return name;
    }
  }
}

std::string VersionText(const BootloaderVersion& version) {
  return std::to_string(version.major) + "." + std::to_string(version.minor);
}

std::string SeveralText(const std::vector<HidDeviceInfo>& devices) {
  std::string line = std::to_string(devices.size()) +
                     " bootloaders are attached; choose one with --port, --path or --serial, or "
                     "use --all:";
  for (size_t i = 0; i < devices.size(); ++i) {
    line += (i == 0 ? " " : ", ") + (devices[i].port.empty() ? "" : devices[i].port + " ") +
            devices[i].path;
  }
  return line;
}

void CDeviceRun::CLogRelay::AppendLog(const std::string& line) {
  run_.c_.output.Log(line, run_.Device());
}

void CDeviceRun::CProgressRelay::OnProgress(const Progress& progress) {
  run_.c_.output.Progress(run_.Device(), progress);
}

void CDeviceRun::CTraceRelay::OnFrame(const FrameSeen& frame) {
  run_.c_.output.Trace(run_.Device(), frame);
}

CDeviceRun::CDeviceRun(const RunContext& context, std::shared_ptr<const PreparedFile> file,
                       std::chrono::steady_clock::time_point started)
    : c_(context),
      file_(std::move(file)),
      started_(started),
      engine_(context.backend, context.clock),
      view_(*this),
      trace_(*this),
      session_(engine_, view_) {
  // Off, the engine has no observer at all, so its frames cost nothing more.
  if (context.output.trace()) engine_.set_frame_observer(&trace_);
  session_.set_start_application(context.plan.start_application);
  engine_.set_pack(context.plan.pack && context.plan.goal == RunGoal::Program);
  session_.set_force(context.plan.force);
  session_.set_log_problems(false);  // they go to stderr, in PrepareFile
  engine_.set_thread_starter(context.start_thread);
  outcome_.forced = context.plan.force;
}

CDeviceRun::~CDeviceRun() { engine_.CloseLink(); }

const HidDeviceInfo* CDeviceRun::Device() const { return opened_ ? &outcome_.device : nullptr; }

const HidDeviceInfo* CDeviceRun::Board() const {
  return outcome_.device.path.empty() ? nullptr : &outcome_.device;
}

void CDeviceRun::Fail(RunResult result, const std::string& line) {
  outcome_.result = result;
  if (!line.empty()) c_.output.Error(line, Board());
}

void CDeviceRun::UseFile() {
  if (!file_->snapshot) return;  // a version run
  session_.UseChecked(file_->path, file_->snapshot, file_->check);
  file_->Describe(outcome_);
}

const char kInterruptedWaiting[] = "interrupted while waiting for the device";

Waited WaitForDevice(const RunContext& c, const std::function<bool()>& look,
                     const std::function<bool()>& stop) {
  const bool forever = c.plan.wait_forever;
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(static_cast<int64_t>(c.plan.wait_seconds * 1000));
  for (bool waiting = false;; waiting = true) {
    // Before the look too: a signal that came while the file was read must
    // not be followed by opening a board.
    if (c.cancel != nullptr && c.cancel->load()) return Waited::Interrupted;
    if (look()) return Waited::Found;
    if (c.cancel != nullptr && c.cancel->load()) return Waited::Interrupted;
    if (stop() || (!forever && std::chrono::steady_clock::now() >= deadline)) {
      return Waited::GaveUp;
    }
    // A wait with no end must not look like a program that hangs.
    if (forever && !waiting) c.output.Note("Waiting for the device; Ctrl-C ends the wait");
    c.clock.SleepMs(100);
  }
}

bool CDeviceRun::Open(const HidChoice& choice) {
  HidOpenResult result;
  const Waited waited = WaitForDevice(
      c_,
      [&] {
        result = engine_.OpenLink(TargetVendorId, TargetProductId, choice);
        return result.status == HidOpenStatus::Opened;
      },
      // Several is the operator's choice to make, however long one waits;
      // a path attached at another port than the one given stays there.
      [&] {
        return result.status == HidOpenStatus::Several ||
               (result.status == HidOpenStatus::NotFound &&
                !ChoiceMismatch(engine_.link(), choice).empty());
      });
  if (waited == Waited::Interrupted) Fail(RunResult::Interrupted, kInterruptedWaiting);
  if (waited == Waited::GaveUp) ReportOpenFailure(c_, engine_.link(), outcome_, result, choice);
  if (waited != Waited::Found) return false;
  outcome_.device = result.device;
  opened_ = true;
  c_.output.Opened(outcome_.device);
  return true;
}

void ReportOpenFailure(const RunContext& c, CHidLink& link, BoardOutcome& outcome,
                       const HidOpenResult& result, const HidChoice& choice) {
  COutput& out = c.output;
  auto board = [&outcome]() -> const HidDeviceInfo* {
    return outcome.device.path.empty() ? nullptr : &outcome.device;
  };
  switch (result.status) {
    case HidOpenStatus::Several:
      outcome.result = RunResult::Several;
      out.Error(SeveralText(result.matches), board());
      return;
    case HidOpenStatus::AccessDenied:
      // Access denied is no "not found": the log names the node and the udev
      // rule that would grant access, so the operator knows what to fix.
      outcome.result = RunResult::AccessDenied;
      if (!result.matches.empty()) outcome.device = result.matches.front();
      for (const std::string& line : link.Problems()) out.SystemError(line, board());
      return;
    case HidOpenStatus::Opened:
    case HidOpenStatus::NotFound:
    case HidOpenStatus::Failed:
      break;
  }
  if (std::string mismatch = ChoiceMismatch(link, choice); !mismatch.empty()) {
    // The options contradict each other: a usage error, not a board that
    // is missing, so the operator fixes the command rather than the cable.
    outcome.result = RunResult::Mismatch;
    out.Error(mismatch, board());
    return;
  }
  outcome.result = RunResult::NotFound;
  std::string line = DeviceNotFoundText(TargetVendorId, TargetProductId);
  if (!choice.path.empty()) line += " at " + choice.path;
  if (!choice.port.empty()) line += " at port " + choice.port;
  if (!choice.serial.empty()) line += " with serial " + choice.serial;
  out.SystemError(line, board());
  for (const std::string& problem : link.Problems()) out.SystemError(problem, board());
}

std::string ChoiceMismatch(CHidLink& link, const HidChoice& choice) {
  if (choice.path.empty() || choice.port.empty()) return "";
  for (const HidDeviceInfo& info : link.Enumerate(TargetVendorId, TargetProductId)) {
    if (info.path != choice.path || info.port == choice.port) continue;
    // Said with where the path really is, so the operator sees which of the
    // two is wrong.
    return "--path " + choice.path + " and --port " + choice.port +
           " do not match: that interface is at port " +
           (info.port.empty() ? std::string("unknown") : info.port);
  }
  return "";
}

void CDeviceRun::Run(RemovalSource removals) {
  CSessionDriver driver(engine_, session_, std::move(removals));
  driver.set_cancel_flag(c_.cancel);
  CProgressRelay progress(*this);
  const RunEnd end = driver.Run(c_.plan.goal, &progress);
  outcome_.phase = end.phase;
  outcome_.version = session_.bootloader_version();
  const RunGoal goal = c_.plan.goal;
  const bool done = end.outcome == SessionOutcome::Verified ||
                    (end.outcome == SessionOutcome::Connected && goal == RunGoal::Version) ||
                    end.outcome == SessionOutcome::Erased ||
                    (end.outcome == SessionOutcome::Started && end.start_sent);
  if ((end.outcome == SessionOutcome::Verified && goal == RunGoal::Program &&
       c_.plan.start_application) ||
      end.outcome == SessionOutcome::Started) {
    outcome_.started = end.start_sent;
  }
  c_.output.ProgressDone(Device(), done, done ? ResultText(RunResult::Done, goal) : EndWord(end));
  ReportEnd(end);
  // A start run that could not send its command has failed (ReportEnd).
  if (outcome_.started == false && goal == RunGoal::Program) {
    // The flash is right, so the run stays a success; but the board still
    // sits in its bootloader, and only the operator can get it out.
    c_.output.Error("the start command could not be sent to " + Described(outcome_.device) +
                        ": the application was not started; reset the board",
                    Device());
  }
}

void CDeviceRun::NoResources(const std::string& what) {
  Fail(RunResult::NoResources, "cannot carry out the run on " +
                                   (Board() != nullptr ? Described(*Board()) : "the board") + ": " +
                                   what);
}

void CDeviceRun::ReportEnd(const RunEnd& end) {
  if (!end.no_thread.empty()) {
    NoResources("no thread for its worker (" + end.no_thread + "); nothing was sent to it");
    return;
  }
  if (end.interrupted) {
    // A verify or version run changes nothing on the board, wherever it stops.
    const char* left = LeftBehind(c_.plan.goal, end.phase);
    Fail(RunResult::Interrupted, std::string("interrupted while ") + PhaseDoing(end.phase) +
                                     (end.phase == Phase::Connect ? " to " : " ") +
                                     Described(outcome_.device) + ": " + left);
    return;
  }
  switch (end.outcome) {
    case SessionOutcome::Connected:
    case SessionOutcome::Verified:
    case SessionOutcome::Erased:
      outcome_.result = RunResult::Done;
      return;
    case SessionOutcome::Started:
      if (end.start_sent) {
        outcome_.result = RunResult::Done;
        return;
      }
      // The command is the whole job: a board that never got it still sits
      // in its bootloader, as if it had not answered.
      Fail(RunResult::NoResponse, "the start command could not be sent to " +
                                      Described(outcome_.device) +
                                      ": the application was not started");
      return;
    case SessionOutcome::ProgramFailed:
      Fail(RunResult::ProgramFailed,
           "programming failed after the erase: the flash is erased and not fully written");
      return;
    case SessionOutcome::VerifyFailed:
      Fail(RunResult::VerifyFailed, "verification failed");
      return;
    case SessionOutcome::NoResponse:
      Fail(RunResult::NoResponse, "no response from the device");
      return;
    case SessionOutcome::DeviceGone:
      Fail(RunResult::DeviceGone, "the device went away during the operation");
      return;
    default:
      break;  // no run ends on the others (EndsRun)
  }
  Fail(RunResult::NoResponse, "the run ended without an outcome");
}

int CDeviceRun::Finish() { return FinishRun(c_, outcome_, Device(), started_); }

int FinishRun(const RunContext& c, BoardOutcome& outcome, const HidDeviceInfo* device,
              std::chrono::steady_clock::time_point started) {
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  outcome.seconds = std::round(seconds * 1000) / 1000;
  if (c.audit != nullptr || c.syslog != nullptr) {
    const Json record = AuditRecord(c.plan, outcome);
    std::string why;
    // On disk before the run counts as done.
    if (c.audit != nullptr && !c.audit->Append(record, &why)) {
      outcome.audit_failed = true;
      c.output.Error(why, device);
    }
    // The same record to the system log, which never changes the run's end.
    if (c.syslog != nullptr) c.syslog->Send(record);
  }
  Json e;
  e["event"] = "result";
  e["command"] = c.plan.command;
  e["result"] = ResultName(outcome.result, c.plan.goal);
  e["exit_code"] = outcome.code();
  e["device"] = outcome.device.path.empty() ? Json() : DeviceJson(outcome.device);
  e["seconds"] = outcome.seconds;
  e["bootloader_version"] = outcome.version ? Json(VersionText(*outcome.version)) : Json();
  AddRunFacts(e, outcome);
  AddPinFacts(e, c.plan, outcome);
  if (!outcome.format.empty()) e["format"] = outcome.format;
  c.output.Event(e);
  return outcome.code();
}

}  // namespace halvor::cli
