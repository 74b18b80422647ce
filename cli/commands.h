#pragma once
#include <ostream>
#include <string>

#include "hex/input_format.h"

namespace halvor::cli {

// Exit codes scripts rely on.
enum ExitCode : int {
  kExitOk = 0,
  kExitVerifyFailed = 1,
  kExitUsage = 2,
  kExitNotFound = 3,
  kExitNoResponse = 4,
  kExitDeviceGone = 5,
  kExitAccessDenied = 6,  // there, but may not be opened (access rights)
  // This machine could not carry out the run: no thread, no memory.
  kExitNoResources = 7,
  // Ctrl-C stopped a run before its end: 128 + SIGINT, as shells report a
  // program that Ctrl-C ended (SIGTERM: 143, see InterruptedExitCode).
  kExitInterrupted = 130,
};
// `check`: the file has problems.
inline constexpr int kExitCheckProblems = 1;

class COutput;
struct OutputOptions;

// `image FILE`: the verification range and checksum of a hex file.
// `expectedSha256` (--expect-sha256): any other file is refused, exit 2.
int RunImage(const std::string& path, std::ostream& out, std::ostream& err,
             const OutputOptions& options, const InputOptions& input = {},
             const std::string& expectedSha256 = "");
int RunImage(const std::string& path, std::ostream& out, std::ostream& err);

// `check FILE`: every problem of the file with its line, then a summary.
int RunCheck(const std::string& path, std::ostream& out, std::ostream& err,
             const OutputOptions& options, const InputOptions& input = {},
             const std::string& expectedSha256 = "");
int RunCheck(const std::string& path, std::ostream& out, std::ostream& err);

// One line on stderr for a file that cannot be read; returns the exit code.
int ReportUnreadable(const std::string& path, int error, COutput& output);

}  // namespace halvor::cli
