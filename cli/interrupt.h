#pragma once
#include <atomic>

namespace halvor::cli {

// From now on SIGINT (Ctrl-C) and SIGTERM set the returned flag instead of
// ending the program, so that a run stopped halfway can still say which
// board it leaves in what state and record it; every run looks at the flag
// within a few tens of milliseconds. A further signal never costs a board
// its record (a job runner that cancels signals the whole process group, so
// two come at once); it only bounds what is left of the waiting: the program
// ends within a few seconds of it, with the first signal's code.
const std::atomic<bool>* CatchInterrupts();

// The exit code of a run that a signal stopped: 128 + the first signal
// caught (130 for SIGINT, 143 for SIGTERM), as shells report a program that
// the signal ended; 130 when none was caught (a run stopped from inside).
int InterruptedExitCode();

// Writing to a pipe whose reader has gone (`program ... | grep -m1 Erased`)
// must not end a run halfway with the device erased: such writes fail
// instead, and what was meant for the pipe is dropped.
void IgnoreBrokenPipes();

}  // namespace halvor::cli
