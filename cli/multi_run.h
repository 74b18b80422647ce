#pragma once
#include "cli/device_run.h"
#include "link/removal_fanout.h"

namespace halvor::cli {

// --all: every attached bootloader that fits `filter` (a serial number, when
// given), at once, one engine, worker and session each; then a table of
// port, path, result and seconds. The exit code is 0 when every board
// succeeded, else that of the first board in list order that did not.
int RunAll(const RunContext& context, const HidChoice& filter, CRemovalFanout& removals);

// program --watch: waits for bootloaders that fit `filter` to appear and
// programs each new one once, one result line per board, until interrupted
// or `count` boards (0: no limit) have had their run. A board that stays
// attached is not programmed again; one that leaves and comes back (after
// its start command, or replugged) is a new board. The exit code is that of
// the first board that did not succeed, else 0; a board interrupted halfway
// makes it that of the signal (InterruptedExitCode).
int RunWatch(const RunContext& context, const HidChoice& filter, int count,
             CRemovalFanout& removals);

}  // namespace halvor::cli
