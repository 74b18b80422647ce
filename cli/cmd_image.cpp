#include <cstdio>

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

int ReportUnreadable(const std::string& path, int error, COutput& output) {
  output.Error(DescribeReadFailure(path, error));
  return kExitUsage;  // scripts treat an unreadable file like bad usage
}

namespace {

int Image(const std::string& path, COutput& output, const InputOptions& input,
          const std::string& expected) {
  CHexSource source;
  source.set_input(input);
  // The hash is worth its time only when a pinned one is to be compared.
  source.set_digest(!expected.empty());
  if (!LoadFile(source, path)) return ReportUnreadable(path, source.LoadError(), output);
  const CHexSnapshot& snapshot = *source.Snapshot();
  if (std::string wrong = PinnedFirmwareProblem(expected, path, snapshot); !wrong.empty()) {
    output.Error(wrong);
    return kExitUsage;
  }
  if (std::string wrong = WrongFormatProblem(path, input, snapshot); !wrong.empty()) {
    output.Error(wrong);
    return kExitUsage;
  }
  // The line is what the file's image is; a script that takes it for that
  // must learn when the file would be turned down. The check lays out the
  // same image from the same snapshot, so it is taken from there.
  const HexCheckReport report = CheckHex(snapshot);
  const ImageResult& image = report.image;
  const InputFormat format = snapshot.Format();
  const size_t problems = report.problem_count;
  const int code = problems == 0 ? kExitOk : kExitCheckProblems;
  if (image.has_data) {
    char line[64];
    std::snprintf(line, sizeof line, "start=0x%08X length=%u checksum=0x%04X", image.start,
                  image.length, image.checksum);
    output.Answer(line + FormatSuffix(format));
  } else {
    // No range at all: nothing on stdout rather than one no file holds.
    output.Error(NothingToImageText(path, snapshot, report));
  }
  ReportNotes(path, report, output);
  if (problems > 0) {
    output.Error(path + " has " + std::to_string(problems) +
                 (problems == 1 ? " problem" : " problems") + "; halvor-cli check " +
                 PastablePath(path) + " lists " + (problems == 1 ? "it" : "them"));
  }
  Json e;
  e["event"] = "result";
  e["command"] = "image";
  e["format"] = InputFormatName(format);
  AddRange(e, image);
  e["problems"] = problems;
  e["notes"] = report.notes.size();
  e["exit_code"] = code;
  output.Event(e);
  return code;
}

}  // namespace

int RunImage(const std::string& path, std::ostream& out, std::ostream& err,
             const OutputOptions& options, const InputOptions& input,
             const std::string& expectedSha256) {
  COutput output(options, out, err);
  const int code = Image(path, output, input, expectedSha256);
  output.Exit(code);
  return code;
}

int RunImage(const std::string& path, std::ostream& out, std::ostream& err) {
  return RunImage(path, out, err, OutputOptions{});
}

}  // namespace halvor::cli
