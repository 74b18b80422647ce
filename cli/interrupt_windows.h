#pragma once
// The console control handler behind CatchInterrupts on Windows, reachable
// by its tests.

namespace halvor::cli {

// How long a closing console, a logoff or a shutdown is held off while the
// runs write their records: Windows ends the process some five seconds
// after such an event, whatever the handler still does.
inline constexpr unsigned kCloseWaitMs = 4500;

// What the handler does with one console event (CTRL_C_EVENT, ...): true
// when it took the event. Ctrl-C and Ctrl-Break count as SIGINT (130), a
// closed console, a logoff and a shutdown as SIGTERM (143); for those the
// handler returns only once the program says its records are written
// (RecordsWritten) or `closeWaitMs` has passed, since the process ends when
// it returns.
bool OnConsoleEvent(unsigned long event, unsigned closeWaitMs = kCloseWaitMs);
// Called as the program ends (at exit): a close waiting in the handler may
// let Windows end the process now.
void RecordsWritten();
// Forgets every event taken so far: for tests, which take several in one
// process.
void ForgetInterruptsForTests();

}  // namespace halvor::cli
