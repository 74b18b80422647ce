#include "cli/interrupt.h"

#include <semaphore.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace halvor::cli {
namespace {

std::atomic<bool> g_interrupted{false};
std::atomic<int> g_first_signal{0};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");

// Posted by a later signal: the watchdog then gives the program a few
// seconds to end of its own accord.
sem_t g_later_signal;
std::atomic<bool> g_watchdog{false};  // the watchdog thread runs

// How long a later signal leaves the program to end of its own accord.
constexpr auto kLaterSignalGrace = std::chrono::seconds(3);

// Signals that end a program by default and that nothing but a person, a
// job runner or the system sends for that purpose (a closed terminal, a
// cancelled job, a CPU or file size limit): each ends a run as SIGINT does,
// with its records.
constexpr int kEndingSignals[] = {
    SIGHUP,    SIGINT,    SIGQUIT, SIGTERM, SIGALRM, SIGUSR1,
    SIGUSR2,   SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ,
#ifdef SIGPOLL
    SIGPOLL,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};
// Signals the system raises for a fault of the program itself, which end it
// by default too. Sent by another process (kill -SEGV) they are a request to
// stop like any other; raised by a fault they keep their own action, so that
// a crash is still a crash (and a sanitizer still reports it).
constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};
constexpr int kSignalCount = 65;
struct sigaction g_fault_action[kSignalCount];

void Interrupt(int signal) {
  int none = 0;
  // The first signal decides the exit code. Runs stop within a moment of it
  // and write their records; a later one only makes sure that something
  // that cannot look at the flag does not keep the program waiting: it ends
  // a few seconds later, by then long after any record.
  if (!g_first_signal.compare_exchange_strong(none, signal) && g_watchdog.load()) {
    sem_post(&g_later_signal);
  }
  g_interrupted.store(true);
}

void OnSignal(int signal, siginfo_t* info, void*) {
  bool fault = false;
  for (int s : kFaultSignals) fault = fault || s == signal;
  // Sent from outside: kill(), sigqueue() or tgkill() by another process.
  const bool sent =
      info != nullptr &&
      (info->si_code == SI_USER || info->si_code == SI_QUEUE || info->si_code == SI_TKILL) &&
      info->si_pid != getpid();
  if (!fault || sent) {
    Interrupt(signal);
    return;
  }
  // A fault of this program (or abort()): the action it had before, now.
  // A fault raised by an instruction comes again as the handler returns;
  // the others are raised again, to be taken once the handler is over.
  sigaction(signal, &g_fault_action[signal], nullptr);
  if (signal == SIGABRT || signal == SIGTRAP || signal == SIGSYS) raise(signal);
}

void Watchdog() {
  while (sem_wait(&g_later_signal) != 0) {
  }
  std::this_thread::sleep_for(kLaterSignalGrace);
  _exit(InterruptedExitCode());
}

}  // namespace

const std::atomic<bool>* CatchInterrupts() {
  // The grace after a later signal is kept by a thread of its own: an alarm
  // would take SIGALRM, which someone else may send to end the program.
  if (!g_watchdog.load() && sem_init(&g_later_signal, 0, 0) == 0) {
    try {
      std::thread(Watchdog).detach();
      g_watchdog.store(true);
    } catch (const std::system_error&) {
      // No thread for it: a later signal then only sets the flag again.
    }
  }
  struct sigaction action {};
  action.sa_sigaction = OnSignal;
  sigemptyset(&action.sa_mask);
  // The handler stays for every signal: the runs stop within a moment of
  // the first anyway, and a default action on a second would end the
  // program before the boards it stopped are recorded. Calls it interrupts
  // go on (SA_RESTART); whatever waits looks at the flag.
  action.sa_flags = SA_RESTART | SA_SIGINFO;
  for (int s : kEndingSignals) sigaction(s, &action, nullptr);
  for (int s = SIGRTMIN; s <= SIGRTMAX && s < kSignalCount; ++s) sigaction(s, &action, nullptr);
  for (int s : kFaultSignals) sigaction(s, &action, &g_fault_action[s]);
  return &g_interrupted;
}

int InterruptedExitCode() {
  const int signal = g_first_signal.load();
  return signal != 0 ? 128 + signal : 128 + SIGINT;
}

void IgnoreBrokenPipes() { signal(SIGPIPE, SIG_IGN); }

}  // namespace halvor::cli
