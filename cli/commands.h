#pragma once
#include <ostream>
#include <string>

namespace halvor::cli {

// Exit codes scripts rely on.
enum ExitCode : int {
  kExitOk = 0,
  kExitVerifyFailed = 1,
  kExitUsage = 2,
  kExitNotFound = 3,
  kExitNoResponse = 4,
  kExitDeviceGone = 5,
};
// `check`: the file has problems.
inline constexpr int kExitCheckProblems = 1;

// `image FILE`: the verification range and checksum of a hex file.
int RunImage(const std::string& path, std::ostream& out, std::ostream& err);

// `check FILE`: every problem of the file with its line, then a summary.
int RunCheck(const std::string& path, std::ostream& out, std::ostream& err);

// One line on stderr for a file that cannot be read; returns the exit code.
int ReportUnreadable(const std::string& path, int error, std::ostream& err);

}  // namespace halvor::cli
