#pragma once
#include <atomic>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/device_run.h"
#include "cli/output.h"
#include "cli/platform.h"
#include "sim/sim_request.h"

namespace halvor::cli {

// Options shared by the commands that talk to a device.
struct DeviceOptions {
  SimRequest sim;  // --simulate and the --sim-* options
  // DEVICE
  std::string path;           // --path: this node
  std::string port;           // --port: the interface at this USB port location
  std::string serial;         // --serial: the interface whose device has this serial number
  bool all = false;           // --all: every attached bootloader, in parallel
  double wait_seconds = 0;    // how long to wait for the device to appear
  bool wait_forever = false;  // --wait forever: until it appears, or Ctrl-C
  // erase: no question before it, even on a terminal
  bool yes = false;
  // Whether a file descriptor is a terminal: erase asks first only when its
  // answer comes from one and its question goes to one.
  std::function<bool(int fd)> is_terminal = platform::IsTerminal;
  int answer_fd = 0;  // where erase reads its answer: standard input
  // Where its question shows (the `err` stream of the run writes it): only
  // whether it is a terminal is looked at.
  int question_fd = 2;  // standard error
  // program
  bool no_start = false;      // stop after a matching verification
  bool pack = false;          // contiguous data as fewer, longer records
  bool force = false;         // program, verify: send a file with problems as it stands
  bool watch = false;         // program each bootloader that appears, once
  int count = 0;              // --watch: stop after this many boards (0: no limit)
  std::string audit;          // --audit: append one JSON line per board and run
  bool audit_syslog = false;  // --audit-syslog: each record to the system log too
  std::string expect_sha256;  // --expect-sha256, resolved: the one file a run may send
  InputOptions input;         // program, verify: how the file is read (--format, --base)
  OutputOptions output;
  // Set (Ctrl-C): every run stops at its next look and says what it leaves.
  const std::atomic<bool>* cancel = nullptr;
};

// The longest --wait accepted, in seconds (a day).
inline constexpr double kMaxWaitSeconds = 86400;
// One line saying what is wrong with `seconds` as a --wait value, or "".
std::string WaitProblem(double seconds);
inline constexpr const char* kWaitProblem =
    "--wait must be a number of seconds from 0 to 86400, or forever";
// The --wait value that waits until the device appears, however long.
inline constexpr const char* kWaitForever = "forever";
// What is wrong with a --count that is not a whole number of 1 or more.
inline constexpr const char* kCountProblem = "--count must be a whole number of 1 or more";

// What every board of `program FILE`, `verify FILE`, `version`, `erase` or
// `start` is run for, as the options ask. `verify FILE`: the version request, then only
// the verify request of the file's range; on a mismatch, where the device
// differs. Nothing is erased or started.
RunPlan PlanFor(RunGoal goal, const std::string& hexPath, const DeviceOptions& options);
// The boards a plan is run on: one, every one (--all) or each new one
// (--watch), over the simulated bootloader or real hidraw; the end as the
// exit code, and as the last JSON line.
int RunBoards(const RunPlan& plan, const DeviceOptions& options, std::ostream& out,
              std::ostream& err);
int RunProgram(const std::string& hexPath, const DeviceOptions& options, std::ostream& out,
               std::ostream& err);
int RunVerify(const std::string& hexPath, const DeviceOptions& options, std::ostream& out,
              std::ostream& err);
int RunVersion(const DeviceOptions& options, std::ostream& out, std::ostream& err);
// `erase`: the version request, then the erase alone. When the answer and
// the question would both be on a terminal and --yes was not given, one
// question on `err` first, naming the board(s); anything but y or yes ends
// the run with nothing opened or erased (exit 2, "declined").
int RunErase(const DeviceOptions& options, std::ostream& out, std::ostream& err);
// `start`: the version request, then the start command for the application
// already in flash. The device leaving on it is the expected end; a command
// that could not be sent is a failure (exit 4).
int RunStart(const DeviceOptions& options, std::ostream& out, std::ostream& err);
int RunList(const DeviceOptions& options, std::ostream& out, std::ostream& err);
// Says, for each interface of the target, whether it is usable and, when it
// is not, why and how to fix it. Exit 0 when every interface is usable,
// else the code of the first in list order that is not: 6 when it may not
// be opened, 3 when it went away or failed to open; 3 when there is none.
int RunDoctor(const DeviceOptions& options, std::ostream& out, std::ostream& err);

}  // namespace halvor::cli
