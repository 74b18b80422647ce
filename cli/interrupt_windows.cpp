#include "cli/interrupt_windows.h"

#include <windows.h>

#include <cstdlib>

#include "cli/interrupt.h"

namespace halvor::cli {
namespace {

std::atomic<bool> g_interrupted{false};
std::atomic<int> g_first_code{0};
// Set once the program is ending; manual reset, so every waiting close sees it.
HANDLE g_records_written = CreateEventW(nullptr, TRUE, FALSE, nullptr);

constexpr int kInterruptCode = 130;  // as SIGINT's on Linux
constexpr int kTerminateCode = 143;  // as SIGTERM's
// How long a later Ctrl-C leaves the program to end of its own accord.
constexpr DWORD kLaterEventGraceMs = 3000;

BOOL WINAPI Handler(DWORD event) { return OnConsoleEvent(event) ? TRUE : FALSE; }

}  // namespace

bool OnConsoleEvent(unsigned long event, unsigned closeWaitMs) {
  int code;
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      code = kInterruptCode;
      break;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      code = kTerminateCode;
      break;
    default:
      return false;
  }
  int none = 0;
  const bool first = g_first_code.compare_exchange_strong(none, code);
  g_interrupted.store(true);
  if (code == kTerminateCode) {
    // Windows ends the process as soon as this returns: the runs, which
    // stop within a moment of the flag, get the time to write their records.
    WaitForSingleObject(g_records_written, closeWaitMs);
  } else if (!first) {
    // As a second signal on Linux: whatever cannot look at the flag (a read
    // of standard input nobody writes to) does not keep the program waiting.
    // The handler runs on a thread of its own, so it may wait here.
    if (WaitForSingleObject(g_records_written, kLaterEventGraceMs) == WAIT_TIMEOUT) {
      ExitProcess(static_cast<UINT>(InterruptedExitCode()));
    }
  }
  return true;
}

void RecordsWritten() { SetEvent(g_records_written); }

void ForgetInterruptsForTests() {
  g_interrupted.store(false);
  g_first_code.store(0);
  ResetEvent(g_records_written);
}

const std::atomic<bool>* CatchInterrupts() {
  std::atexit(RecordsWritten);
  SetConsoleCtrlHandler(Handler, TRUE);
  return &g_interrupted;
}

int InterruptedExitCode() {
  const int code = g_first_code.load();
  return code != 0 ? code : kInterruptCode;
}

// Windows has no SIGPIPE: a write to a pipe whose reader has gone fails
// with an error, which is what the program wants already.
void IgnoreBrokenPipes() {}

}  // namespace halvor::cli
