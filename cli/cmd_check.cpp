#include "cli/commands.h"
#include "cli/input_options.h"
#include "cli/json_line.h"
#include "cli/output.h"
#include "cli/printable.h"
#include "hex/hex_check.h"
#include "hex/hex_source.h"

namespace halvor::cli {
namespace {

Json ProblemEvent(const char* event, const std::string& path, const HexProblem& problem) {
  Json e;
  e["event"] = event;
  e["file"] = path;
  e["line"] = problem.line;
  if (!problem.where.empty()) e["where"] = problem.where;
  e["rule"] = static_cast<int>(problem.rule);
  e["text"] = problem.text;
  return e;
}

int Check(const std::string& path, COutput& output, const InputOptions& input) {
  CHexSource source;
  source.set_input(input);
  if (!LoadFile(source, path)) return ReportUnreadable(path, source.LoadError(), output);
  // Every problem as it is found, as compilers print theirs, so editors can
  // jump to them.
  const HexCheckReport report = CheckHex(*source.Snapshot(), [&](const HexProblem& problem) {
    output.Answer(Printable(FormatHexProblem(path, problem)));
    output.Event(ProblemEvent("problem", path, problem));
  });
  // Notes are no problems: scripts that count the lines on stdout must not
  // see them.
  for (const HexProblem& note : report.notes) {
    if (!output.json()) output.Note(FormatHexProblem(path, note));
    output.Event(ProblemEvent("note", path, note));
  }
  const InputFormat format = source.Snapshot()->Format();
  output.Answer(FormatHexSummary(report) + FormatSuffix(format));
  const int code = report.Clean() ? kExitOk : kExitCheckProblems;
  Json e;
  e["event"] = "result";
  e["command"] = "check";
  e["format"] = InputFormatName(format);
  e["records"] = report.records;
  e["data"] = report.data_bytes;
  e["start"] = Hex32(report.image.start);
  e["length"] = report.image.length;
  e["checksum"] = Hex16(report.image.checksum);
  e["sha256"] = report.sha256;
  e["problems"] = report.problem_count;
  e["exit_code"] = code;
  output.Event(e);
  return code;
}

}  // namespace

int RunCheck(const std::string& path, std::ostream& out, std::ostream& err,
             const OutputOptions& options, const InputOptions& input) {
  COutput output(options, out, err);
  const int code = Check(path, output, input);
  output.Exit(code);
  return code;
}

int RunCheck(const std::string& path, std::ostream& out, std::ostream& err) {
  return RunCheck(path, out, err, OutputOptions{});
}

}  // namespace halvor::cli
