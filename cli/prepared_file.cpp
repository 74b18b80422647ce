// A run's file, read and checked once for every board of the run.
#include "cli/prepared_file.h"

#include "cli/commands.h"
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

}  // namespace

void PreparedFile::Describe(BoardOutcome& outcome) const {
  if (!snapshot) return;
  outcome.sha256 = sha256;
  outcome.format = format;
  outcome.problems = check.problem_count;
  outcome.image = check.image;
}

std::shared_ptr<const PreparedFile> PrepareFile(const RunContext& c, int* code) {
  auto file = std::make_shared<PreparedFile>();
  const RunGoal goal = c.plan.goal;
  if (!ReadsFile(goal)) return file;
  // A refused file is the run's end: recorded as a run with no board.
  BoardOutcome refused;
  refused.forced = c.plan.force;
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
  if (!LoadFile(source, path)) {
    ReportUnreadable(path, source.LoadError(), c.output);
    return refuse(RunResult::Unreadable, "");
  }
  const std::shared_ptr<const CHexSnapshot> snapshot = source.Snapshot();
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
    for (const std::string& line : HexCheckLines(path, CheckHex(*snapshot)))
      c.output.SystemError(line);
    return refuse(RunResult::NothingToProgram,
                  std::string("nothing to ") + words.verb + " in " + path);
  }
  const std::string counted = std::to_string(problems) + (problems == 1 ? " problem" : " problems");
  if (!ready) {
    // At most kHexProblemsShown of them, then how many more.
    for (const std::string& line : HexCheckLines(path, check)) c.output.SystemError(line);
    return refuse(RunResult::FileProblems, path + " has " + counted + " and was not " + words.done +
                                               "; --force " + words.forced + " it as it stands");
  }
  if (problems > 0) {
    for (const std::string& line : HexCheckLines(path, check)) c.output.SystemWarning(line);
    c.output.Warning("warning: " + path + " has " + counted + "; " + words.doing +
                     " it as it stands (--force)");
  }
  if (c.plan.pack && goal == RunGoal::Program && !RecordsPackable(*snapshot)) {
    c.output.Warning("warning: --pack: " + path +
                     " has records that are not well formed; its records are sent as they stand");
  }
  file->check = check;
  file->snapshot = snapshot;
  return file;
}

}  // namespace halvor::cli
