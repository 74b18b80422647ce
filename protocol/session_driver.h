#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "protocol/notify_queue.h"
#include "protocol/session.h"

namespace halvor {

// The stage a run is in: polling for the bootloader, erasing, writing the
// batches, verifying, sending the start command.
enum class Phase { Connect, Erase, Program, Verify, Start };
// "connect", "erase", "program", "verify", "start".
const char* PhaseName(Phase phase);

// How far a run is: its phase and the engine's progress in it (attempts of
// the request against its total; while programming, records read against the
// file's lines).
struct Progress {
  Phase phase = Phase::Connect;
  uint32_t current = 0;
  uint32_t total = 0;
};

// Where a driver reports progress, on the driver's own thread: once as each
// phase begins and then every CSessionDriver::kProgressInterval.
class IProgressSink {
 public:
  virtual ~IProgressSink() = default;
  virtual void OnProgress(const Progress& progress) = 0;
};

// The paths of the devices removed since the last call, as
// IHidBackend::TakeRemovals gives them. Several drivers sharing one backend
// each need their own source, fed from it.
using RemovalSource = std::function<std::vector<std::string>()>;

// What a run is for: the bootloader's version alone, a whole program run
// (version, erase, batches, verify, start), the device checked against
// the file (version, verify; nothing erased, written or started), the flash
// erased and nothing else (version, erase), or the application already in
// flash started (version, start).
enum class RunGoal { Version, Program, Verify, Erase, Start };

// How a run ended.
struct RunEnd {
  // Connected (the end of a version run), Erased (an erase run), Started
  // (a start run), Verified, VerifyFailed, ProgramFailed, NoResponse or
  // DeviceGone.
  SessionOutcome outcome = SessionOutcome::None;
  // After Verified, or Started: the start command has gone out. False when
  // the session does not start the application, or the command was not
  // written within kStartSentWait.
  bool start_sent = false;
  // The run was stopped from outside (the cancel flag) before it came to an
  // end of its own; `outcome` is None then.
  bool interrupted = false;
  // The phase the run was in when it ended: what an interrupted run leaves
  // on the device depends on it.
  Phase phase = Phase::Connect;
  // The worker's thread could not be started (the reason in one line):
  // nothing was sent, `outcome` is None.
  std::string no_thread{};
};

// Runs one session to its end, for a front end without an event loop: it
// takes the worker's notices from its own queue, feeds them, the removal
// notices and the link's failing reads to the session, goes from one request
// to the next as the session's outcomes say, and returns how the run ended.
// Each driver has its own engine and session, so several can run at once,
// one a thread.
class CSessionDriver {
 public:
  static constexpr std::chrono::milliseconds kProgressInterval{300};
  // How long one wait for a notice lasts before removals and the link are
  // looked at again.
  static constexpr std::chrono::milliseconds kPollInterval{20};
  // The start command goes out at the worker's next pass; real time, so
  // that a fast simulated clock still leaves the worker its turn.
  static constexpr std::chrono::milliseconds kStartSentWait{1000};

  CSessionDriver(CLoaderEngine& engine, CSession& session, RemovalSource removals);
  // Stops the worker, which posts to this driver's queue.
  ~CSessionDriver();
  CSessionDriver(const CSessionDriver&) = delete;
  CSessionDriver& operator=(const CSessionDriver&) = delete;

  // With the link open (and, for a program or verify run, the file checked
  // and loaded): starts the worker, asks for the version and follows the
  // session to its end; once the bootloader has answered, a program or
  // erase run erases, a verify run asks for the checksum and a start run
  // sends the start command. The worker is stopped
  // when it returns. `progress` may be null.
  RunEnd Run(RunGoal goal, IProgressSink* progress = nullptr);

  // While *flag is true, a run ends at its next look (within kPollInterval)
  // as interrupted; a flag already set ends it before anything is sent. The
  // flag may be set from any thread or a signal handler, and shared by
  // several drivers.
  void set_cancel_flag(const std::atomic<bool>* flag) { cancel_ = flag; }

 private:
  RunEnd Follow(RunGoal goal);
  bool Cancelled() const;
  // Feeds the removal notices taken since the last look to the session;
  // true when one of them was the open device's.
  bool TakeRemovals();
  void Enter(Phase phase);
  void Report();

  CLoaderEngine& engine_;
  CSession& session_;
  RemovalSource removals_;
  CNotifyQueue queue_;
  IProgressSink* progress_ = nullptr;
  const std::atomic<bool>* cancel_ = nullptr;
  Phase phase_ = Phase::Connect;
  std::chrono::steady_clock::time_point next_report_;
};

}  // namespace halvor
