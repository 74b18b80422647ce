#include <cstdio>

#include "cli/commands.h"
#include "cli/input_options.h"
#include "cli/json_line.h"
#include "cli/output.h"
#include "hex/hex_check.h"
#include "hex/hex_source.h"

namespace halvor::cli {

int ReportUnreadable(const std::string& path, int error, COutput& output) {
  output.Error(DescribeReadFailure(path, error));
  return kExitUsage;  // scripts treat an unreadable file like bad usage
}

int RunImage(const std::string& path, std::ostream& out, std::ostream& err,
             const OutputOptions& options, const InputOptions& input) {
  COutput output(options, out, err);
  CHexSource source;
  source.set_input(input);
  source.set_digest(false);
  if (!LoadFile(source, path)) {
    const int code = ReportUnreadable(path, source.LoadError(), output);
    output.Exit(code);
    return code;
  }
  // The line is what BuildImage gives whatever the file holds; a script that
  // takes it for the file's image must learn when the file would be turned
  // down (an empty file gives a range all the same). The check lays out the
  // same image from the same snapshot, so it is taken from there.
  const HexCheckReport check = CheckHex(*source.Snapshot());
  const ImageResult& image = check.image;
  char line[64];
  std::snprintf(line, sizeof line, "start=0x%08X length=%u checksum=0x%04X", image.start,
                image.length, image.checksum);
  const InputFormat format = source.Snapshot()->Format();
  output.Answer(line + FormatSuffix(format));
  const size_t problems = check.problem_count;
  const int code = problems == 0 ? kExitOk : kExitCheckProblems;
  if (problems > 0) {
    output.Error(path + " has " + std::to_string(problems) +
                 (problems == 1 ? " problem" : " problems") + "; halvor-cli check " + path +
                 " lists " + (problems == 1 ? "it" : "them"));
  }
  Json e;
  e["event"] = "result";
  e["command"] = "image";
  e["format"] = InputFormatName(format);
  e["start"] = Hex32(image.start);
  e["length"] = image.length;
  e["checksum"] = Hex16(image.checksum);
  e["problems"] = problems;
  e["exit_code"] = code;
  output.Event(e);
  output.Exit(code);
  return code;
}

int RunImage(const std::string& path, std::ostream& out, std::ostream& err) {
  return RunImage(path, out, err, OutputOptions{});
}

}  // namespace halvor::cli
