#include "cli/interrupt.h"

#include <signal.h>
#include <unistd.h>

namespace halvor::cli {
namespace {

std::atomic<bool> g_interrupted{false};
std::atomic<int> g_first_signal{0};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");

// How long a later signal leaves the program to end of its own accord.
constexpr unsigned kLaterSignalGraceSeconds = 3;

void OnInterrupt(int signal) {
  int none = 0;
  // The first signal decides the exit code. Runs stop within a moment of it
  // and write their records; a later one only makes sure that something
  // that cannot look at the flag (a read of standard input that nobody
  // writes to) does not keep the program waiting: it ends a few seconds
  // later, by then long after any record.
  if (!g_first_signal.compare_exchange_strong(none, signal)) alarm(kLaterSignalGraceSeconds);
  g_interrupted.store(true);
}

void OnLaterSignalGraceOver(int) { _exit(InterruptedExitCode()); }

}  // namespace

const std::atomic<bool>* CatchInterrupts() {
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  // The handler stays for every signal: the runs stop within a moment of
  // the first anyway, and a default action on a second would end the
  // program before the boards it stopped are recorded.
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  struct sigaction grace {};
  grace.sa_handler = OnLaterSignalGraceOver;
  sigemptyset(&grace.sa_mask);
  sigaction(SIGALRM, &grace, nullptr);
  return &g_interrupted;
}

int InterruptedExitCode() {
  const int signal = g_first_signal.load();
  return signal != 0 ? 128 + signal : 128 + SIGINT;
}

void IgnoreBrokenPipes() { signal(SIGPIPE, SIG_IGN); }

}  // namespace halvor::cli
