#pragma once
#include <mutex>
#include <string>

#include "cli/json_line.h"
#include "cli/platform.h"

namespace halvor::cli {

struct RunPlan;
struct BoardOutcome;

// --audit FILE: the record a station keeps of every board it programmed,
// verified, erased or started, one JSON line per board and run. Several
// halvor-cli processes may append to one file at once: each line goes out in
// one write placed at the file's end, so lines never interleave, and is
// flushed to disk before the run counts as done. The boards of one process
// (--all) append one at a time: a write to the file's end is one step for
// the system only between processes, and not on every system within one
// (wine's append-only handles place two threads' lines at one offset).
class CAuditLog {
 public:
  // Opens (creates) the file for appending; false with *error set to one
  // line when it cannot be.
  bool Open(const std::string& path, std::string* error);
  // Appends `record` as one line and waits until it is on disk.
  bool Append(const Json& record, std::string* error);

 private:
  std::string path_;
  std::mutex append_;
  platform::CAppendFile file_;
};

// The record of one board's run: UTC time, host name, tool and version,
// the command, the file's absolute path and SHA-256, the range and CRC-16
// it verifies, the device's path, port and serial, the bootloader's
// version, the result, the exit code and the seconds it took. What is not
// known (no device was opened, no file read) is null.
Json AuditRecord(const RunPlan& plan, const BoardOutcome& outcome);

// What the JSON result and the audit record both tell of a run beyond its
// result: the phase it ended in, whether the application was started
// (null when no start was due), whether --force was given, how many
// problems and notes the file has (null when it was not read).
void AddRunFacts(Json& record, const BoardOutcome& outcome);

// "2025-06-11T09:14:03.250Z": now, in UTC.
std::string UtcNow();

}  // namespace halvor::cli
