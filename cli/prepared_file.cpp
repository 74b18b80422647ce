// A run's file, read and checked once for every board of the run.
#include "cli/prepared_file.h"

#include <cerrno>

#include "cli/commands.h"
#include "cli/expected_firmware.h"
#include "cli/file_report.h"
#include "cli/input_options.h"
#include "hex/hex_source.h"
#include "hex/record_packer.h"
#include "protocol/session.h"

namespace halvor::cli {
namespace {

// The session's lines while it checks the file: no board is open yet.
class CLogRelay : public ISessionView {
 public:
  explicit CLogRelay(COutput& output) : output_(output) {}
  void AppendLog(const std::string& line) override { output_.Log(line); }
  void ClearLog() override {}  // a stream keeps what it printed

 private:
  COutput& output_;
};

// The problems' lines as the session gives them (at most kHexProblemsShown,
// then how many more), without the notes, which ReportNotes says as notes.
std::vector<std::string> ProblemLines(const std::string& path, HexCheckReport report) {
  report.notes.clear();
  return HexCheckLines(path, report);
}

}  // namespace

void PreparedFile::Describe(BoardOutcome& outcome) const {
  if (!snapshot) return;
  outcome.sha256 = sha256;
  outcome.format = format;
  outcome.problems = check.problem_count;
  outcome.notes = check.notes.size();
  outcome.image = check.image;
}

std::shared_ptr<const PreparedFile> PrepareFile(const RunContext& c, int* code) {
  auto file = std::make_shared<PreparedFile>();
  const RunGoal goal = c.plan.goal;
  if (!ReadsFile(goal)) return file;
  // A refused file is the run's end: recorded as a run with no board.
  BoardOutcome refused;
  refused.forced = c.plan.force;
  refused.phase.reset();  // no board was looked for
  auto refuse = [&](RunResult result, const std::string& line) {
    refused.result = result;
    if (!line.empty()) c.output.Error(line);
    *code = FinishRun(c, refused, nullptr, file->started);
    return nullptr;
  };
  const std::string& path = c.plan.hex_path;
  file->path = path;
  // The one read, as check and image read a file (standard input too): the
  // check and every board's run go by this snapshot.
  CHexSource source;
  source.set_input(c.plan.input);
  // A signal ends a read that waits (a pipe that stays open, a file still
  // being written) as it ends the wait for a device.
  ReadTiming timing;
  timing.cancel = c.cancel;
  source.set_read_timing(timing);
  if (!LoadFile(source, path)) {
    if (source.LoadError() == ECANCELED && c.cancel != nullptr && c.cancel->load()) {
      return refuse(
          RunResult::Interrupted,
          "interrupted while reading " +
              (path == kStandardInputName ? std::string("the file from standard input") : path) +
              ": nothing was sent to any board");
    }
    ReportUnreadable(path, source.LoadError(), c.output);
    return refuse(RunResult::Unreadable, "");
  }
  const std::shared_ptr<const CHexSnapshot> snapshot = source.Snapshot();
  // Not the released firmware: turned down before its content is looked at,
  // since whatever it holds is not what this line is to write.
  if (std::string wrong = PinnedFirmwareProblem(c.plan.expected_sha256, path, *snapshot);
      !wrong.empty()) {
    refused.sha256 = snapshot->Sha256Hex();
    refused.format = InputFormatName(snapshot->Format());
    refused.reason = kSha256MismatchReason;
    return refuse(RunResult::Refused, wrong + ": it was not " + WordsFor(goal).done);
  }
  if (std::string wrong = WrongFormatProblem(path, c.plan.input, *snapshot); !wrong.empty()) {
    refused.sha256 = snapshot->Sha256Hex();
    refused.format = InputFormatName(snapshot->Format());
    return refuse(RunResult::WrongFormat, wrong);
  }
  // An engine and a session of their own, which never open a device: the
  // file is checked exactly as a run's session checks it.
  CLoaderEngine engine(c.backend, c.clock);
  engine.HoldHex(path, snapshot);
  CLogRelay view(c.output);
  CSession session(engine, view);
  session.set_force(c.plan.force);
  session.set_log_problems(false);  // they go to stderr, below
  const GoalWords& words = WordsFor(goal);
  const bool ready = goal == RunGoal::Verify ? session.CheckVerify() : session.CheckProgram();
  const HexCheckReport& check = session.FileCheck();
  const size_t problems = check.problem_count;
  // The file that was read is named in the record, whether it is sent or
  // turned down.
  file->sha256 = snapshot->Sha256Hex();
  file->format = InputFormatName(snapshot->Format());
  refused.sha256 = file->sha256;
  refused.format = file->format;
  refused.problems = problems;
  if (!ready && problems == 0) {
    // The session turned the file down before checking it, yet what left the
    // flash without data usually has a line to blame (a blank before the 04
    // record's ':', a base that puts everything outside the flash): say which.
    // The record counts what is said, as `check` counts it.
    const HexCheckReport report = CheckHex(*snapshot);
    for (const std::string& line : ProblemLines(path, report)) c.output.SystemError(line);
    ReportNotes(path, report, c.output);
    refused.problems = report.problem_count;
    refused.notes = report.notes.size();
    return refuse(RunResult::NothingToProgram, std::string("nothing to ") + words.verb + " in " +
                                                   path + RawBinaryHint(*snapshot, report));
  }
  refused.notes = check.notes.size();
  const std::string counted = std::to_string(problems) + (problems == 1 ? " problem" : " problems");
  if (!ready) {
    // At most kHexProblemsShown of them, then how many more.
    for (const std::string& line : ProblemLines(path, check)) c.output.SystemError(line);
    ReportNotes(path, check, c.output);
    return refuse(RunResult::FileProblems, path + " has " + counted + " and was not " + words.done +
                                               "; --force " + words.forced + " it as it stands");
  }
  if (problems > 0) {
    for (const std::string& line : ProblemLines(path, check)) c.output.SystemWarning(line);
    c.output.Warning("warning: " + path + " has " + counted + "; " + words.doing +
                     " it as it stands (--force)");
  }
  // Data the file holds for the boot flash is not written: said, as `check`
  // says it, before any board is touched.
  ReportNotes(path, check, c.output);
  if (c.plan.pack && goal == RunGoal::Program && !RecordsPackable(*snapshot)) {
    c.output.Warning("warning: --pack: " + path +
                     " has records that are not well formed; its records are sent as they stand");
  }
  file->check = check;
  file->snapshot = snapshot;
  return file;
}

}  // namespace halvor::cli
