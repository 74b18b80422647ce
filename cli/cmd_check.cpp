#include "cli/commands.h"
#include "hex/hex_check.h"
#include "hex/hex_source.h"

namespace halvor::cli {

int RunCheck(const std::string& path, std::ostream& out, std::ostream& err) {
  CHexSource source;
  if (!source.LoadPath(path)) return ReportUnreadable(path, source.LoadError(), err);
  const HexCheckReport report = CheckHex(*source.Snapshot());
  // Every problem, as compilers print theirs, so editors can jump to them.
  for (const HexProblem& problem : report.problems) {
    out << FormatHexProblem(path, problem) << "\n";
  }
  // Notes are no problems: scripts that count the lines on stdout must not
  // see them.
  for (const HexProblem& note : report.notes) err << FormatHexProblem(path, note) << "\n";
  out << FormatHexSummary(report) << "\n";
  return report.Clean() ? kExitOk : kExitCheckProblems;
}

}  // namespace halvor::cli
