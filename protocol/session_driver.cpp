#include "protocol/session_driver.h"

#include <utility>

namespace halvor {

const char* PhaseName(Phase phase) {
  switch (phase) {
    case Phase::Connect:
      return "connect";
    case Phase::Erase:
      return "erase";
    case Phase::Program:
      return "program";
    case Phase::Verify:
      return "verify";
    case Phase::Start:
      return "start";
  }
  return "?";
}

CSessionDriver::CSessionDriver(CLoaderEngine& engine, CSession& session, RemovalSource removals)
    : engine_(engine), session_(session), removals_(std::move(removals)) {
  session_.set_run_ends_when_gone(true);
}

CSessionDriver::~CSessionDriver() { engine_.StopWorker(); }

RunEnd CSessionDriver::Run(RunGoal goal, IProgressSink* progress) {
  progress_ = progress;
  phase_ = Phase::Connect;
  removals_();  // notices from before this run concern no device of it
  if (Cancelled()) return {SessionOutcome::None, false, true, phase_};
  std::string why;
  if (!engine_.StartWorker(&queue_, &why)) {
    // Without a worker no notice ever comes: waiting for one would be for ever.
    RunEnd end{SessionOutcome::None, false, false, phase_};
    end.no_thread = why.empty() ? "no thread" : why;
    return end;
  }
  session_.RequestVersion();
  Enter(Phase::Connect);
  RunEnd end = Follow(goal);
  engine_.StopWorker();
  end.phase = phase_;
  return end;
}

bool CSessionDriver::Cancelled() const { return cancel_ != nullptr && cancel_->load(); }

RunEnd CSessionDriver::Follow(RunGoal goal) {
  for (;;) {
    if (Cancelled()) {
      // Stopped while looking for where the device differs: the verification
      // has failed already; that, and what is known of where, is the end.
      if (session_.Searching()) return {session_.StopSearch()};
      return {SessionOutcome::None, false, true};
    }
    if (std::chrono::steady_clock::now() >= next_report_) Report();
    if (TakeRemovals() || session_.CheckLink() == SessionOutcome::DeviceGone) {
      // Gone while looking for where it differs: the run has failed its
      // verification already, and that is how it ends.
      if (session_.Searching()) return {session_.StopSearch()};
      return {SessionOutcome::DeviceGone};
    }
    std::optional<LoaderNote> note = queue_.Take(kPollInterval);
    if (!note) continue;
    // A removal that came with the silence explains it (the session decides).
    if (note->message == WM_LOADER_NO_RESPONSE) TakeRemovals();
    const SessionOutcome outcome = session_.OnNotice(*note);
    if (EndsRun(outcome)) {
      RunEnd end{outcome};
      if (outcome == SessionOutcome::Verified && goal == RunGoal::Program &&
          session_.start_application()) {
        // The device leaves on the start command, which is the expected end.
        Enter(Phase::Start);
        end.start_sent = engine_.WaitStartSent(kStartSentWait);
      }
      return end;
    }
    switch (outcome) {
      case SessionOutcome::Connected:
        if (goal == RunGoal::Version) return {outcome};
        if (goal == RunGoal::Start) {
          // The start command is the whole run: it went out or it did not.
          RunEnd end{session_.StartApplicationOnly()};
          Enter(Phase::Start);
          end.start_sent = engine_.WaitStartSent(kStartSentWait);
          return end;
        }
        if (goal == RunGoal::Verify) {
          session_.StartVerify();
          Enter(Phase::Verify);
          break;
        }
        if (goal == RunGoal::Erase) {
          session_.StartEraseOnly();
        } else {
          session_.StartErase();
        }
        Enter(Phase::Erase);
        break;
      case SessionOutcome::Programming:
        Enter(Phase::Program);
        break;
      case SessionOutcome::Verifying:
        Enter(Phase::Verify);
        break;
      default:
        break;
    }
  }
}

bool CSessionDriver::TakeRemovals() {
  bool gone = false;
  for (const std::string& path : removals_()) {
    if (session_.OnDeviceChange(kDeviceRemoveComplete, kDeviceTypeInterface, path) ==
        SessionOutcome::DeviceGone)
      gone = true;
  }
  return gone;
}

void CSessionDriver::Enter(Phase phase) {
  phase_ = phase;
  Report();
}

void CSessionDriver::Report() {
  next_report_ = std::chrono::steady_clock::now() + kProgressInterval;
  if (progress_ == nullptr) return;
  Progress p;
  p.phase = phase_;
  engine_.GetProgress(p.current, p.total);
  progress_->OnProgress(p);
}

}  // namespace halvor
