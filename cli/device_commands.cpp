// program, verify, version, erase, start, list and doctor: the engine and the session sequence
// driven from a terminal or a script instead of a window.
#include "cli/device_commands.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>

#include "cli/audit_log.h"
#include "cli/backend.h"
#include "cli/device_run.h"
#include "cli/json_line.h"
#include "cli/multi_run.h"
#include "cli/platform.h"
#include "cli/prepared_file.h"
#include "cli/printable.h"
#include "cli/system_log.h"
#include "common/message_format.h"
#include "common/utf8_path.h"
#include "link/access_advice.h"
#include "link/system_hid.h"
#include "protocol/commands.h"

namespace halvor::cli {
namespace {

// Combinations the options cannot mean; one line for the first.
std::string OptionsProblem(const DeviceOptions& o) {
  if (std::string problem = WaitProblem(o.wait_seconds); !problem.empty()) return problem;
  if (o.all && (!o.path.empty() || !o.port.empty())) {
    return "--all takes every attached bootloader; it goes with neither --path nor --port";
  }
  // The simulated devices have ports everywhere; real ones only where the
  // system tells where they are plugged in (not on Windows).
  if (!o.port.empty() && !o.sim.simulate && !SystemHidHasPorts()) {
    return "--port is not available here: this system tells no USB port locations; use --path "
           "or --serial";
  }
  if (o.watch && o.all) return "--watch and --all do not go together";
  if (o.count < 0) return kCountProblem;
  if (o.count > 0 && !o.watch) return "--count goes with --watch";
  return "";
}

HidChoice ChoiceOf(const DeviceOptions& o, bool only) {
  HidChoice choice;
  choice.path = o.path;
  choice.port = o.port;
  choice.serial = o.serial;
  choice.only = only;
  return choice;
}

// One board: the one the options name, or the only one attached.
int RunOne(const RunContext& c, const HidChoice& choice, CRemovalFanout& removals) {
  int refused = kExitOk;
  const std::shared_ptr<const PreparedFile> file = PrepareFile(c, &refused);
  if (!file) return refused;
  CDeviceRun run(c, file, file->started);
  run.UseFile();
  if (run.Open(choice)) run.Run(removals.Source());
  return run.Finish();
}

// Where a path leads once every link on its way is followed, a link to a
// file not made yet included (which the first write then makes).
std::filesystem::path Resolved(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path at = fs::absolute(PathFromUtf8(path), ec).lexically_normal();
  if (ec) return PathFromUtf8(path);
  // A bounded number of links, as the system follows them: a loop ends.
  for (int links = 0; links < 40; ++links) {
    const fs::path folder = fs::weakly_canonical(at.parent_path(), ec);
    if (ec) break;
    at = folder / at.filename();
    if (!fs::is_symlink(fs::symlink_status(at, ec)) || ec) break;
    const fs::path target = fs::read_symlink(at, ec);
    if (ec) break;
    at = (target.is_absolute() ? target : folder / target).lexically_normal();
  }
  return at;
}

// Whether two paths name one file: the same path, the same path once the
// links on the way are followed (also to a file not made yet), or the same
// device and inode (a hard link, another spelling of the path).
bool SameFile(const std::string& first, const std::string& second) {
  return Resolved(first) == Resolved(second) || platform::SameFileOnDisk(first, second);
}

// An output that names the input file would append to the firmware or
// overwrite it with the flash, and two outputs that name one file would
// write over each other (the flash over the audit records): refused before
// anything is opened. A simulated flash read from and written back to one
// file is no input here.
std::string OutputsProblem(const std::string& input, const DeviceOptions& o,
                           const CBackend& backend) {
  std::vector<std::pair<std::string, std::string>> outputs;
  if (!o.audit.empty()) outputs.emplace_back("--audit", o.audit);
  if (!o.sim.flash_out.empty() && backend.sim() != nullptr) {
    for (const std::string& path : backend.sim()->FlashFilePaths(o.sim.flash_out))
      outputs.emplace_back("--sim-flash-out", path);
  }
  if (!o.sim.bus_time.empty()) outputs.emplace_back("--sim-bus-time", o.sim.bus_time);
  if (!input.empty() && input != "-") {
    for (const auto& [option, path] : outputs) {
      if (SameFile(path, input)) {
        return option + " names the input file " + input +
               (path != input ? " (as " + path + ")" : "") +
               ": the firmware would be written over; choose another file";
      }
    }
  }
  for (size_t i = 0; i < outputs.size(); ++i) {
    for (size_t j = i + 1; j < outputs.size(); ++j) {
      const auto& [first, first_path] = outputs[i];
      const auto& [second, second_path] = outputs[j];
      if (!SameFile(first_path, second_path)) continue;
      const std::string which = first == second ? first + " names the same file twice"
                                                : first + " and " + second + " name the same file";
      const std::string where = first_path == second_path
                                    ? " " + first_path
                                    : " (" + first_path + " and " + second_path + ")";
      return which + where + ": one would be written over the other; choose two files";
    }
  }
  return "";
}

// A command over the simulated bootloader or real hidraw. --sim-flash-out
// is checked before it and written after it, as is --sim-bus-time; none of
// the outputs may be `input`, the file the command reads ("" for none).
template <typename Command>
int WithBackend(const DeviceOptions& o, COutput& output, Command command,
                const std::string& input = "") {
  std::unique_ptr<CBackend> backend = CBackend::Make(o.sim, output);
  if (!backend) return kExitUsage;
  if (std::string problem = OutputsProblem(input, o, *backend); !problem.empty()) {
    output.Error(problem);
    return kExitUsage;
  }
  if (!backend->CheckFlashOut(o.sim.flash_out, output) ||
      !backend->CheckBusTime(o.sim.bus_time, output)) {
    return kExitUsage;
  }
  int code = command(*backend);
  if (!backend->WriteFlashOut(o.sim.flash_out, output) && code == kExitOk) code = kExitUsage;
  if (!backend->WriteBusTime(o.sim.bus_time, output) && code == kExitOk) code = kExitUsage;
  return code;
}

// What the options name to erase, for the question before it.
std::string EraseTarget(const DeviceOptions& o) {
  std::string target = o.all ? "every attached bootloader" : "the board";
  if (!o.path.empty()) target += " at " + o.path;
  if (!o.port.empty()) target += " at port " + o.port;
  if (!o.serial.empty()) target += " with serial " + o.serial;
  return target;
}

enum class Answer { Yes, No, Interrupted };

// One line from `fd`, waiting for it a tenth of a second at a time so that
// Ctrl-C (the cancel flag) ends the wait.
Answer ReadAnswer(int fd, const std::atomic<bool>* cancel) {
  std::string line;
  for (;;) {
    if (cancel != nullptr && cancel->load()) return Answer::Interrupted;
    char c = 0;
    const int got = platform::ReadByteWithin(fd, 100, &c);
    if (got == 0) continue;
    if (got < 0 || c == '\n') break;  // the end of the input is no yes
    if (line.size() < 16) line += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
  while (!line.empty() && std::isspace(static_cast<unsigned char>(line.front()))) line.erase(0, 1);
  return line == "y" || line == "yes" ? Answer::Yes : Answer::No;
}

// Before an erase typed at a terminal: one question, answered there. A
// script (no terminal) and --yes are not asked. Null when the erase may go
// on; else how the run ended, recorded.
std::optional<int> EraseRefused(const RunContext& c, const DeviceOptions& o) {
  if (c.plan.goal != RunGoal::Erase || o.yes || !o.is_terminal(o.answer_fd) ||
      !o.is_terminal(o.question_fd)) {
    return std::nullopt;
  }
  const auto asked = std::chrono::steady_clock::now();
  c.output.Ask("Erase the whole flash of " + EraseTarget(o) + "? [y/N] ");
  const Answer answer = ReadAnswer(o.answer_fd, c.cancel);
  if (answer == Answer::Yes) return std::nullopt;
  BoardOutcome none;
  none.phase.reset();  // no board was looked for
  if (answer == Answer::Interrupted) {
    c.output.EndQuestion();
    none.result = RunResult::Interrupted;
    c.output.Error("interrupted at the question: nothing was erased");
  } else {
    none.result = RunResult::Declined;
    c.output.Error("not erased: the answer was not yes");
  }
  return FinishRun(c, none, nullptr, asked);
}

// A command that runs boards: one, every one (--all) or each new one
// (--watch), over the simulated bootloader or real hidraw.
int Boards(const RunPlan& plan, const DeviceOptions& o, COutput& output) {
  if (std::string problem = OptionsProblem(o); !problem.empty()) {
    output.Error(problem);
    return kExitUsage;
  }
  return WithBackend(
      o, output,
      [&](CBackend& backend) {
        CAuditLog audit;
        if (!o.audit.empty()) {
          std::string why;
          if (!audit.Open(o.audit, &why)) {
            output.Error(why);
            return int{kExitUsage};
          }
        }
        CSystemLog syslog(output);
        RunContext c{backend.get(), backend.clock(), output,
                     plan,          o.cancel,        o.audit.empty() ? nullptr : &audit};
        if (o.audit_syslog) c.syslog = &syslog;
        if (const std::optional<int> refused = EraseRefused(c, o)) return *refused;
        CRemovalFanout removals(backend.get());
        if (o.watch) return RunWatch(c, ChoiceOf(o, false), o.count, removals);
        if (o.all) return RunAll(c, ChoiceOf(o, false), removals);
        // Several bootloaders and no choice: refuse rather than write to one
        // picked by enumeration order.
        return RunOne(c, ChoiceOf(o, plan.goal != RunGoal::Version), removals);
      },
      plan.hex_path);
}

std::string Ids(uint16_t vendorId, uint16_t productId) {
  char ids[16];
  std::snprintf(ids, sizeof ids, "%04X:%04X", vendorId, productId);
  return ids;
}

std::string NotFound() { return DeviceNotFoundText(TargetVendorId, TargetProductId); }

int List(CBackend& backend, COutput& output) {
  CHidLink link(backend.get(), backend.clock());
  const std::vector<HidDeviceInfo> found = link.Enumerate(TargetVendorId, TargetProductId);
  for (const HidDeviceInfo& d : found) {
    // Empty columns stay in place, so a script can always cut field 3 or 4.
    output.Answer(Printable(d.path) + '\t' + Ids(d.vendor_id, d.product_id) + '\t' +
                  Printable(d.port) + '\t' + Printable(d.serial));
    Json e;
    e["event"] = "device";
    e["device"] = DeviceJson(d);
    e["ids"] = Ids(d.vendor_id, d.product_id);
    output.Event(e);
  }
  if (found.empty()) {
    output.SystemError(NotFound());
    return kExitNotFound;
  }
  return kExitOk;
}

int Doctor(CBackend& backend, COutput& output) {
  const std::string ids = Ids(TargetVendorId, TargetProductId);
  IHidBackend& hid = backend.get();
  // A problem as `check` gives one of a file without lines (line 0, the
  // place in "where"), so that a reader of either takes both alike; it
  // names no file and breaks no rule of the file check.
  auto problem = [&output](const std::string& where, const std::string& text) {
    output.Answer(text);
    Json e;
    e["event"] = "problem";
    e["file"] = nullptr;
    e["line"] = 0;
    e["where"] = where;
    e["rule"] = nullptr;
    e["text"] = text;
    output.Event(e);
  };
  if (!hid.Available()) {
    problem("HID library", "The HID library could not be initialised: no device can be found.");
    output.SystemError(NotFound());
    return kExitNotFound;
  }
  CHidLink link(hid, backend.clock());
  const std::vector<HidDeviceInfo> found = link.Enumerate(TargetVendorId, TargetProductId);
  if (found.empty()) {
    problem("USB " + ids, "No interface with IDs " + ids + " is attached.");
    output.SystemError(NotFound());
    return kExitNotFound;
  }
  // As with --all: 0 when every interface may be used, else the code of
  // the first in list order that may not.
  int code = kExitOk;
  std::vector<std::string> denied;
  for (const HidDeviceInfo& info : found) {
    OpenError why = OpenError::None;
    // One plain open each: the point is to say what an open meets right now.
    std::unique_ptr<IHidDevice> device = hid.Open(info.path, &why);
    std::string status, text;
    int verdict = kExitNotFound;
    if (device) {
      verdict = kExitOk;
      status = "usable";
      text = "usable";
    } else if (why == OpenError::AccessDenied) {
      verdict = kExitAccessDenied;
      denied.push_back(info.path);
      status = "access-denied";
      text = "present but not accessible (permission denied)";
    } else if (why == OpenError::NotFound) {
      status = "gone";
      text = "present but not accessible (it went away while being checked)";
    } else if (why == OpenError::WrongReports) {
      status = "wrong-reports";
      text = "present but not usable (its reports are not the bootloader's 64 bytes)";
    } else {
      status = "failed";
      text = "present but not accessible (it could not be opened)";
    }
    if (code == kExitOk) code = verdict;
    output.Answer(ids + " at " + Printable(info.path) + ": " + text);
    Json e;
    e["event"] = "interface";
    e["device"] = DeviceJson(info);
    e["status"] = status;
    output.Event(e);
  }
  if (!denied.empty()) {
    const std::string advice = AccessAdviceText();
    output.Answer(advice);
    Json e;
    e["event"] = "advice";
    e["text"] = advice;
    output.Event(e);
  }
  if (code == kExitOk) return kExitOk;
  // The error, in one line each: the line that names the node and what
  // stands in the way for what may not be opened.
  for (const std::string& path : denied) output.SystemError(PermissionProblemText(path));
  if (code == kExitNotFound) output.SystemError(NotFound());
  return code;
}

// The command's own output, then its exit code as the last JSON line.
template <typename Command>
int WithOutput(const DeviceOptions& o, std::ostream& out, std::ostream& err, Command command) {
  COutput output(o.output, out, err);
  const int code = command(output);
  output.Exit(code);
  return code;
}

}  // namespace

std::string WaitProblem(double seconds) {
  if (std::isfinite(seconds) && seconds >= 0 && seconds <= kMaxWaitSeconds) return "";
  return kWaitProblem;
}

RunPlan PlanFor(RunGoal goal, const std::string& hexPath, const DeviceOptions& o) {
  RunPlan plan;
  plan.command = WordsFor(goal).command;
  plan.goal = goal;
  if (ReadsFile(goal)) plan.hex_path = hexPath;
  // A program run erases, writes and starts, an erase or start run does that
  // one thing; a verify or version run changes nothing on the board.
  plan.start_application = goal == RunGoal::Start || (goal == RunGoal::Program && !o.no_start);
  plan.pack = goal == RunGoal::Program && o.pack;
  plan.force = ReadsFile(goal) && o.force;
  plan.wait_seconds = o.wait_seconds;
  plan.wait_forever = o.wait_forever;
  if (ReadsFile(goal)) plan.input = o.input;
  if (ReadsFile(goal)) plan.expected_sha256 = o.expect_sha256;
  return plan;
}

int RunBoards(const RunPlan& plan, const DeviceOptions& o, std::ostream& out, std::ostream& err) {
  return WithOutput(o, out, err, [&](COutput& output) { return Boards(plan, o, output); });
}

int RunProgram(const std::string& hexPath, const DeviceOptions& o, std::ostream& out,
               std::ostream& err) {
  return RunBoards(PlanFor(RunGoal::Program, hexPath, o), o, out, err);
}

int RunVerify(const std::string& hexPath, const DeviceOptions& o, std::ostream& out,
              std::ostream& err) {
  return RunBoards(PlanFor(RunGoal::Verify, hexPath, o), o, out, err);
}

int RunVersion(const DeviceOptions& o, std::ostream& out, std::ostream& err) {
  return RunBoards(PlanFor(RunGoal::Version, "", o), o, out, err);
}

int RunErase(const DeviceOptions& o, std::ostream& out, std::ostream& err) {
  return RunBoards(PlanFor(RunGoal::Erase, "", o), o, out, err);
}

int RunStart(const DeviceOptions& o, std::ostream& out, std::ostream& err) {
  return RunBoards(PlanFor(RunGoal::Start, "", o), o, out, err);
}

int RunList(const DeviceOptions& o, std::ostream& out, std::ostream& err) {
  return WithOutput(o, out, err, [&](COutput& output) {
    return WithBackend(o, output, [&](CBackend& backend) { return List(backend, output); });
  });
}

int RunDoctor(const DeviceOptions& o, std::ostream& out, std::ostream& err) {
  return WithOutput(o, out, err, [&](COutput& output) {
    return WithBackend(o, output, [&](CBackend& backend) { return Doctor(backend, output); });
  });
}

}  // namespace halvor::cli
