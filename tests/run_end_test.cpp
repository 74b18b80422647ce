// How a board's run ends when the machine or the device's last step lets it
// down: a start command that is not sent, a thread that cannot be had.
// Each still ends with its record, its JSON result and a clear line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "cli/audit_log.h"
#include "cli/device_run.h"
#include "cli/multi_run.h"
#include "cli/output.h"
#include "cli/prepared_file.h"
#include "link/removal_fanout.h"
#include "protocol/commands.h"
#include "sim/sim_backend.h"
#include "util/hex_writer.h"
#include "util/json_lines.h"
#include "util/temp_file.h"

namespace halvor {
namespace {

using test::JsonLines;
using ::testing::HasSubstr;

std::string Firmware() {
  std::vector<std::string> lines = {test::Linear(0x1D00)};
  for (int i = 0; i < 20; ++i) {
    lines.push_back(
        test::HexLine(0, static_cast<uint16_t>(i * 16), std::vector<uint8_t>(16, 0x42)));
  }
  lines.push_back(test::EndOfFile());
  return test::WriteFile(test::Lines(lines), "run_end.hex");
}

nlohmann::json ResultOf(const std::string& out) {
  for (const nlohmann::json& e : JsonLines(out)) {
    if (e["event"] == "result") return e;
  }
  return {};
}

// The simulated device, except that the write of the start command never
// finishes on its own: it returns only when the host gives up on it.
class CStuckStartBackend : public IHidBackend {
 public:
  explicit CStuckStartBackend(IHidBackend& inner) : inner_(inner) {}
  bool Available() const override { return inner_.Available(); }
  std::vector<HidDeviceInfo> Enumerate() override { return inner_.Enumerate(); }
  std::unique_ptr<IHidDevice> Open(const std::string& path, OpenError* error) override {
    std::unique_ptr<IHidDevice> device = inner_.Open(path, error);
    if (!device) return nullptr;
    return std::make_unique<CDevice>(std::move(device));
  }
  void SetRemovalWaker(RemovalWaker waker) override { inner_.SetRemovalWaker(std::move(waker)); }
  std::vector<std::string> TakeRemovals() override { return inner_.TakeRemovals(); }

 private:
  class CDevice : public IHidDevice {
   public:
    explicit CDevice(std::unique_ptr<IHidDevice> inner) : inner_(std::move(inner)) {}
    IoStatus Write(const uint8_t* report, size_t length) override {
      // Report ID, SOH, then the command code.
      if (length > 2 && report[1] == 0x01 && report[2] == CMD_START_APP) {
        std::unique_lock lock(mutex_);
        const int before = interrupts_;
        released_.wait_for(lock, std::chrono::seconds(20),
                           [this, before] { return interrupts_ != before; });
        return IoStatus::Timeout;
      }
      return inner_->Write(report, length);
    }
    IoStatus Read(uint8_t* destination, size_t capacity, uint32_t timeoutMs, size_t* got) override {
      return inner_->Read(destination, capacity, timeoutMs, got);
    }
    void InterruptRead() override {
      {
        std::lock_guard lock(mutex_);
        ++interrupts_;
      }
      released_.notify_all();
      inner_->InterruptRead();
    }

   private:
    std::unique_ptr<IHidDevice> inner_;
    std::mutex mutex_;
    std::condition_variable released_;
    int interrupts_ = 0;  // the host stopping its worker
  };

  IHidBackend& inner_;
};

struct Station {
  explicit Station(int devices = 1) : sim(clock, Options(devices)) {}
  static SimOptions Options(int devices) {
    SimOptions o;
    o.devices = devices;
    return o;
  }
  cli::RunContext Context(IHidBackend& backend, const cli::RunPlan& plan) {
    EXPECT_TRUE(audit.Open(audit_path, &why)) << why;
    return cli::RunContext{backend, clock, output, plan, nullptr, &audit};
  }

  CScaledClock clock{50};
  CSimBackend sim;
  std::ostringstream out, err;
  cli::OutputOptions options = [] {
    cli::OutputOptions o;
    o.json = true;
    return o;
  }();
  cli::COutput output{options, out, err};
  std::string audit_path = test::WriteFile("", "");
  cli::CAuditLog audit;
  std::string why;
};

cli::RunPlan ProgramPlan() {
  cli::RunPlan plan;
  plan.hex_path = Firmware();
  return plan;
}

int RunOne(const cli::RunContext& c) {
  int refused = 0;
  const std::shared_ptr<const cli::PreparedFile> file = cli::PrepareFile(c, &refused);
  if (!file) return refused;
  cli::CDeviceRun run(c, file);
  run.UseFile();
  CRemovalFanout removals(c.backend);
  HidChoice choice;
  if (run.Open(choice)) run.Run(removals.Source());
  return run.Finish();
}

// The flash is right, so the run is a success; but the board was not
// started and must be reset, and every record says so.
TEST(RunEnd, StartCommandNotSentIsSaidAndRecorded) {
  Station s;
  CStuckStartBackend backend(s.sim);
  const cli::RunPlan plan = ProgramPlan();
  EXPECT_EQ(RunOne(s.Context(backend, plan)), 0);
  EXPECT_THAT(s.err.str(), HasSubstr("the application was not started; reset the board"));
  EXPECT_EQ(ResultOf(s.out.str())["started"], false);
  const std::vector<nlohmann::json> records = JsonLines(test::ReadFile(s.audit_path));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["result"], "verified");
  EXPECT_EQ(records[0]["started"], false);
  EXPECT_EQ(records[0]["exit_code"], 0);
}

// For `start` the command is the whole job: one that could not be written
// is a failure, as if the board had not answered, and recorded so.
TEST(RunEnd, StartRunWhoseCommandIsNotSentFails) {
  Station s;
  CStuckStartBackend backend(s.sim);
  cli::RunPlan plan;
  plan.command = "start";
  plan.goal = RunGoal::Start;
  EXPECT_EQ(RunOne(s.Context(backend, plan)), cli::kExitNoResponse);
  EXPECT_THAT(s.err.str(), HasSubstr("halvor-cli: the start command could not be sent to the "
                                     "board at port 1-1.1 (sim:HidRaw-7A31-0005): the "
                                     "application was not started\n"));
  const nlohmann::json result = ResultOf(s.out.str());
  EXPECT_EQ(result["result"], "no-response");
  EXPECT_EQ(result["started"], false);
  const std::vector<nlohmann::json> records = JsonLines(test::ReadFile(s.audit_path));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["command"], "start");
  EXPECT_EQ(records[0]["result"], "no-response");
  EXPECT_EQ(records[0]["exit_code"], 4);
  EXPECT_EQ(records[0]["file"], nullptr);
}

// A starter that gives no thread on the calls `refuse` picks.
ThreadStarter Refusing(std::function<bool()> refuse) {
  return [refuse = std::move(refuse)](std::thread& thread, std::function<void()> body,
                                      std::string* why) {
    if (refuse()) {
      *why = "Resource temporarily unavailable";
      return false;
    }
    return StartThread(thread, std::move(body), why);
  };
}

// No worker: nothing is sent, the run ends at once (it never waits for a
// notice that cannot come) with exit 7 and its record.
TEST(RunEnd, NoThreadForTheWorkerEndsTheRunWithItsRecord) {
  Station s;
  const cli::RunPlan plan = ProgramPlan();
  cli::RunContext c = s.Context(s.sim, plan);
  c.start_thread = Refusing([] { return true; });
  EXPECT_EQ(RunOne(c), cli::kExitNoResources);
  EXPECT_THAT(s.err.str(), HasSubstr("no thread for its worker"));
  EXPECT_EQ(s.sim.Stats(1).frames, 0u);
  const std::vector<nlohmann::json> records = JsonLines(test::ReadFile(s.audit_path));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["result"], "no-resources");
  EXPECT_EQ(records[0]["exit_code"], 7);
}

// --all: the board that gets no thread is recorded untouched; the others
// are programmed and recorded; the code is that of the first that failed.
TEST(RunEnd, AllWithoutAThreadForOneBoardFinishesTheOthers) {
  Station s(3);
  const cli::RunPlan plan = ProgramPlan();
  cli::RunContext c = s.Context(s.sim, plan);
  // Board threads are started from this thread, workers from theirs.
  const std::thread::id main = std::this_thread::get_id();
  auto calls = std::make_shared<std::atomic<int>>(0);
  c.start_thread =
      Refusing([main, calls] { return std::this_thread::get_id() == main && ++*calls == 2; });
  CRemovalFanout removals(s.sim);
  HidChoice filter;
  EXPECT_EQ(cli::RunAll(c, filter, removals), cli::kExitNoResources);
  const std::vector<nlohmann::json> records = JsonLines(test::ReadFile(s.audit_path));
  ASSERT_EQ(records.size(), 3u);
  std::map<std::string, std::string> results;
  for (const nlohmann::json& r : records) results[r["device"]["port"]] = r["result"];
  EXPECT_EQ(results["1-1.1"], "verified");
  EXPECT_EQ(results["1-1.2"], "no-resources");
  EXPECT_EQ(results["1-1.3"], "verified");
  EXPECT_EQ(s.sim.Stats(2).frames, 0u);
  EXPECT_THAT(s.err.str(), HasSubstr("[1-1.2] cannot carry out the run"));
}

}  // namespace
}  // namespace halvor
