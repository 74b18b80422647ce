#pragma once
#include <chrono>
#include <memory>
#include <string>

#include "cli/device_run.h"
#include "hex/hex_check.h"
#include "hex/hex_snapshot.h"

namespace halvor::cli {

// A program or verify run's file, read and checked once before any board is
// touched. Every board of the run sends and verifies this one snapshot, so a
// file rebuilt while the run goes on cannot put two versions on the boards
// of one run. Shared, never changed, by the boards' threads.
struct PreparedFile {
  // When the preparation began: a single board's run counts its seconds
  // from here, the file's reading and check included.
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  std::string path;
  // Null for a run with no file (version, erase, start).
  std::shared_ptr<const CHexSnapshot> snapshot;
  // The check that let the snapshot through: its problems (sent as they
  // stand under --force) and the image that is sent and verified.
  HexCheckReport check;
  std::string sha256;
  std::string format;  // what the file was read as ("ihex", "elf", ...)

  // Names the file in a board's record.
  void Describe(BoardOutcome& outcome) const;
};

// Reads the plan's file once and checks it as a run's session does: that
// there is something to send and that the file is sound (unless forced).
// Its problems and the warning for a forced one are said here, once for
// every board. A version, erase or start run needs no file: an empty one. Null when the run
// must not go on: then the refusal has been said and recorded (the audit
// file, the JSON result) and `*code` is its exit code.
std::shared_ptr<const PreparedFile> PrepareFile(const RunContext& context, int* code);

}  // namespace halvor::cli
