// Every board of one run (--all, --watch) is sent the file as it was read
// once, before the first board was touched: a file rebuilt while the run
// goes on cannot put two versions on the boards of one run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "cli/audit_log.h"
#include "cli/multi_run.h"
#include "cli/output.h"
#include "hex/hex_source.h"
#include "link/removal_fanout.h"
#include "sim/sim_backend.h"
#include "util/flash.h"
#include "util/hex_writer.h"
#include "util/json_lines.h"
#include "util/temp_file.h"

namespace halvor {
namespace {

using test::JsonLines;

// 20 records of 16 bytes of `fill` at the start of the program flash.
std::string Firmware(uint8_t fill) {
  std::vector<std::string> lines = {test::Linear(0x1D00)};
  for (int i = 0; i < 20; ++i)
    lines.push_back(
        test::HexLine(0, static_cast<uint16_t>(i * 16), std::vector<uint8_t>(16, fill)));
  lines.push_back(test::EndOfFile());
  return test::Lines(lines);
}

std::string Sha256Of(const std::string& path) {
  CHexSource source;
  EXPECT_TRUE(source.LoadPath(path)) << path;
  return source.Snapshot()->Sha256Hex();
}

struct Case {
  const char* name;
  bool watch;  // else --all
};

class RunOneFile : public ::testing::TestWithParam<Case> {};

TEST_P(RunOneFile, EveryBoardGetsTheVersionReadBeforeTheFirst) {
  constexpr int kBoards = 3;
  CScaledClock clock(50);
  SimOptions sim_options;
  sim_options.devices = kBoards;
  CSimBackend sim(clock, sim_options);
  std::ostringstream out, err;
  cli::OutputOptions options;
  options.json = true;
  cli::COutput output(options, out, err);
  const std::string audit_path = test::WriteFile("");
  cli::CAuditLog audit;
  std::string why;
  ASSERT_TRUE(audit.Open(audit_path, &why)) << why;

  cli::RunPlan plan;
  plan.hex_path = test::WriteFile(Firmware(0x42), "one_file.hex");
  plan.start_application = false;
  const test::Bytes first_image = test::ImageOf(plan.hex_path);
  const std::string first_sha = Sha256Of(plan.hex_path);
  cli::RunContext c{sim, clock, output, plan, nullptr, &audit};
  // The file is rebuilt as the first board's thread is about to start: after
  // it was read, before any board has run. Board threads are started from
  // this thread, their workers from theirs.
  const std::thread::id main = std::this_thread::get_id();
  bool rebuilt = false;
  c.start_thread = [&](std::thread& thread, std::function<void()> body, std::string* why) {
    if (std::this_thread::get_id() == main && !rebuilt) {
      test::WriteFile(Firmware(0x17), "one_file.hex");
      rebuilt = true;
    }
    return StartThread(thread, std::move(body), why);
  };

  CRemovalFanout removals(sim);
  HidChoice filter;
  const int code = GetParam().watch ? cli::RunWatch(c, filter, kBoards, removals)
                                    : cli::RunAll(c, filter, removals);
  EXPECT_EQ(code, 0) << err.str();
  ASSERT_TRUE(rebuilt);
  ASSERT_NE(Sha256Of(plan.hex_path), first_sha);  // the file on disk did change

  for (int board = 1; board <= kBoards; ++board)
    EXPECT_THAT(sim.Flash(board), test::SameFlash(first_image)) << "board " << board;
  const std::vector<nlohmann::json> records = JsonLines(test::ReadFile(audit_path));
  ASSERT_EQ(records.size(), static_cast<size_t>(kBoards));
  for (const nlohmann::json& record : records) {
    EXPECT_EQ(record["result"], "verified");
    EXPECT_EQ(record["sha256"], first_sha);
  }
  int results = 0;
  for (const nlohmann::json& e : JsonLines(out.str())) {
    if (e["event"] != "result") continue;
    ++results;
    EXPECT_EQ(e["exit_code"], 0);
  }
  EXPECT_EQ(results, kBoards);
}

INSTANTIATE_TEST_SUITE_P(AllAndWatch, RunOneFile,
                         ::testing::Values(Case{"All", false}, Case{"Watch", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace halvor
