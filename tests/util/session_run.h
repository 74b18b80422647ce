#pragma once
// One simulated device and a session over it, run as halvor-cli runs one:
// the file loaded once, then each run checks it and follows the session to
// its end. Every report the device receives is kept.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/clock.h"
#include "protocol/session.h"
#include "protocol/session_driver.h"
#include "sim/sim_backend.h"
#include "util/recording_backend.h"

namespace halvor::test {

class CLinesView : public ISessionView {
 public:
  void AppendLog(const std::string& line) override { lines.push_back(line); }
  void ClearLog() override {}
  std::vector<std::string> lines;
};

class CSessionRun {
 public:
  explicit CSessionRun(SimOptions options = {}, double speed = 50)
      : clock(speed), sim(clock, std::move(options)), recorder(sim), engine(recorder, clock) {
    session.set_start_application(false);
  }
  // SessionOutcome::None when the run was turned down before the device was
  // opened.
  SessionOutcome Run(RunGoal goal = RunGoal::Program) {
    if (!(goal == RunGoal::Verify ? session.CheckVerify() : session.CheckProgram()))
      return SessionOutcome::None;
    EXPECT_TRUE(engine.OpenLink(TargetVendorId, TargetProductId));
    CSessionDriver driver(engine, session, [this] { return sim.TakeRemovals(); });
    const RunEnd end = driver.Run(goal);
    engine.CloseLink();
    return end.outcome;
  }

  CScaledClock clock;
  CSimBackend sim;
  CRecordingBackend recorder;
  CLoaderEngine engine;
  CLinesView view;
  CSession session{engine, view};
};

// A simulated device with these faults ("corrupt-write=2" and the like).
inline SimOptions Faults(const std::vector<std::string>& faults) {
  SimOptions options;
  std::string error;
  EXPECT_TRUE(ParseSimFaults(faults, &options.faults, &error)) << error;
  return options;
}

}  // namespace halvor::test
