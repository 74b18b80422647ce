/*
 * Loads FILE, refuses it up front when it is unreadable, fails a pinned SHA-256 or has the wrong
 * format, then checks it. Each problem is printed and sent as an event the moment the check finds
 * it, followed by notes, one summary line and a JSON result event. Exit codes: 0 when clean, 1
 * (kExitCheckProblems) when problems were found, 2 when the file was refused.
 */
#include "cli/commands.h"
#include "cli/expected_firmware.h"
#include "cli/file_report.h"
#include "cli/input_options.h"
#include "cli/json_line.h"
#include "cli/output.h"
#include "cli/printable.h"
#include "hex/hex_check.h"
#include "hex/hex_source.h"

namespace halvor::cli {
namespace {

int Check(const std::string& path, COutput& output, const InputOptions& input,
          const std::string& expected) {
  CHexSource source;
  source.set_input(input);
  // An unreadable file ends with kExitUsage before any check output, so a script sees it the same
  // way as bad usage.
  if (!LoadFile(source, path)) return ReportUnreadable(path, source.LoadError(), output);
  const CHexSnapshot& snapshot = *source.Snapshot();
  // Both refusals come before CheckHex, so a refused file prints no problem lines at all.
  if (std::string wrong = PinnedFirmwareProblem(expected, path, snapshot); !wrong.empty()) {
    output.Error(wrong);
    return kExitUsage;
  }
  if (std::string wrong = WrongFormatProblem(path, input, snapshot); !wrong.empty()) {
    output.Error(wrong);
    return kExitUsage;
  }
  // Every problem as it is found, as compilers print theirs, so editors can
  // jump to them.
  const HexCheckReport report = CheckHex(snapshot, [&](const HexProblem& problem) {
    output.Answer(Printable(FormatHexProblem(path, problem)));
    output.Event(FindingEvent("problem", path, problem));
  });
  ReportNotes(path, report, output);
  const InputFormat format = snapshot.Format();
  // A file without data gives no range: the summary leaves it out rather
  // than print the one the computation leaves, which no file holds.
  const bool range = report.image.has_data;
  std::string summary = FormatHexSummary(report);
  // Without data, the summary is rebuilt from records, data bytes and hash only, leaving out
  // FormatHexSummary's range.
  if (!range) {
    summary = "records=" + std::to_string(report.records) +
              " data=" + std::to_string(report.data_bytes) + " sha256=" + report.sha256;
    // The note goes only to text output; the JSON result event still carries the records, data and
    // hash.
    if (!output.json()) output.Note(NothingToImageText(path, snapshot, report));
  }
  output.Answer(summary + FormatSuffix(format));
  const int code = report.Clean() ? kExitOk : kExitCheckProblems;
  Json e;
  e["event"] = "result";
  e["command"] = "check";
  e["format"] = InputFormatName(format);
  e["records"] = report.records;
  e["data"] = report.data_bytes;
  AddRange(e, report.image);
  e["sha256"] = report.sha256;
  e["problems"] = report.problem_count;
  e["notes"] = report.notes.size();
  e["exit_code"] = code;
  output.Event(e);
  return code;
}

}  // namespace

int RunCheck(const std::string& path, std::ostream& out, std::ostream& err,
             const OutputOptions& options, const InputOptions& input,
             const std::string& expectedSha256) {
  COutput output(options, out, err);
  const int code = Check(path, output, input, expectedSha256);
  // Exit is called after all the command's own output, so the exit code comes last.
  output.Exit(code);
  return code;
}

// Default output options, the default input options and no pinned hash.
int RunCheck(const std::string& path, std::ostream& out, std::ostream& err) {
  return RunCheck(path, out, err, OutputOptions{});
}

}  // namespace halvor::cli
