#pragma once
#include <atomic>

namespace halvor::cli {

// From now on Ctrl-C (SIGINT) and SIGTERM set the returned flag instead of
// ending the program, so that a run stopped halfway can still say which
// board it leaves in what state; every run looks at the flag within a few
// tens of milliseconds. A second Ctrl-C ends the program at once.
const std::atomic<bool>* CatchInterrupts();

// Writing to a pipe whose reader has gone (`program ... | grep -m1 Erased`)
// must not end a run halfway with the device erased: such writes fail
// instead, and what was meant for the pipe is dropped.
void IgnoreBrokenPipes();

}  // namespace halvor::cli
