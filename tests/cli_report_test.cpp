// report: the figures of a lot, counted as a line manager counts them, from
// several stations' files in any order, past torn and foreign lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/report.h"
#include "util/temp_file.h"

namespace halvor::cli {
namespace {

std::string Record(const std::string& time, const std::string& serial, const std::string& port,
                   const std::string& result, double seconds, const std::string& sha = "aa",
                   const std::string& command = "program") {
  const bool board = !port.empty();
  const int code = result == "verified" ? 0 : result == "verify-failed" ? 1 : 2;
  return std::string("{\"time\":\"2025-06-11T") + time +
         ".000Z\",\"host\":\"st\",\"tool\":" + "\"halvor-cli\",\"command\":\"" + command +
         "\",\"sha256\":\"" + sha + "\",\"device\":" +
         (board ? "{\"path\":\"/dev/hidraw1\",\"port\":\"" + port + "\",\"serial\":\"" + serial +
                      "\"}"
                : std::string("null")) +
         ",\"result\":\"" + result + "\",\"exit_code\":" + std::to_string(code) +
         ",\"seconds\":" + std::to_string(seconds) +
         ",\"phase\":" + (board ? std::string("\"verify\"") : std::string("null")) + "}\n";
}

LotReport Report(const std::vector<std::string>& contents) {
  std::vector<std::string> files;
  std::vector<AuditEntry> entries;
  std::vector<SkippedLine> skipped;
  for (size_t i = 0; i < contents.size(); ++i) {
    files.push_back(test::WriteFile(contents[i], "station-" + std::to_string(i) + ".jsonl"));
    std::string error;
    EXPECT_TRUE(ReadAuditFile(files.back(), &entries, &skipped, &error)) << error;
  }
  return BuildLotReport(files, std::move(entries), std::move(skipped));
}

// Board 7 fails first and passes on its second run (found in the other
// station's file, which is read first); board 8 never passes; a refused run
// reached no board.
TEST(LotReportTest, FirstPassYieldCountsEachBoardsEarliestRun) {
  const LotReport r = Report({
      Record("09:30:00", "7", "1-1.2", "verified", 3.0) +
          Record("09:40:00", "9", "1-1.10", "verified", 2.0),
      Record("09:00:00", "7", "1-1.2", "verify-failed", 1.0) +
          Record("09:10:00", "8", "1-1.2", "no-response", 6.0) +
          Record("09:20:00", "8", "1-1.2", "no-response", 6.0) +
          Record("09:25:00", "", "", "refused", 0.2, "bb") +
          Record("09:26:00", "", "", "verified", 1, "aa", "verify"),
  });
  EXPECT_EQ(r.records, 7u);
  EXPECT_EQ(r.runs, 6u);  // program runs; the verify run is counted apart
  EXPECT_EQ(r.runs_failed, 4u);
  EXPECT_EQ(r.boards, 3u);
  EXPECT_EQ(r.boards_verified, 2u);
  EXPECT_EQ(r.first_pass, 1u);
  ASSERT_TRUE(r.Yield());
  EXPECT_DOUBLE_EQ(*r.Yield(), 33.3);
  ASSERT_EQ(r.failures.size(), 3u);
  EXPECT_EQ(r.failures[0].name, "no-response");
  EXPECT_EQ(r.failures[0].failures, 2u);
  // Ports in the order a person counts them.
  ASSERT_EQ(r.ports.size(), 2u);
  EXPECT_EQ(r.ports[0].name, "1-1.2");
  EXPECT_EQ(r.ports[0].runs, 4u);
  EXPECT_EQ(r.ports[0].failures, 3u);
  EXPECT_EQ(r.ports[1].name, "1-1.10");
  ASSERT_EQ(r.serials.size(), 2u);
  EXPECT_EQ(r.serials[0].name, "8");
  EXPECT_EQ(r.serials[1].detail, "verified");  // board 7's last run
  // Two images: a warning.
  ASSERT_EQ(r.firmware.size(), 2u);
  EXPECT_EQ(r.firmware[1].name, "bb");
  EXPECT_EQ(r.firmware[1].failures, 1u);
  ASSERT_FALSE(r.warnings.empty());
  EXPECT_NE(r.warnings[0].find("2 firmware images"), std::string::npos);
  ASSERT_EQ(r.other.size(), 1u);
  EXPECT_EQ(r.other[0].name, "verify");
}

// Median and 95th percentile (nearest rank) of the runs that reached a
// board: 20 runs of 1..20 s give 10.5 s and 19 s.
TEST(LotReportTest, TimePerBoardMedianAndPercentile) {
  std::string lot;
  for (int i = 1; i <= 20; ++i) {
    char time[16];
    std::snprintf(time, sizeof time, "10:%02d:00", i);
    lot += Record(time, "s" + std::to_string(i), "1-1.1", "verified", i);
  }
  lot += Record("11:00:00", "", "", "refused", 0.1);  // no board, no time per board
  const LotReport r = Report({lot});
  EXPECT_EQ(r.timed_runs, 20u);
  EXPECT_DOUBLE_EQ(*r.median_seconds, 10.5);
  EXPECT_DOUBLE_EQ(*r.p95_seconds, 19.0);
  EXPECT_DOUBLE_EQ(*r.Yield(), 100.0);
}

// Lines that are no record are counted and passed over with their line
// number; what is around them still counts.
TEST(LotReportTest, TornAndForeignLinesAreSkippedWithTheirLine) {
  const std::string good = Record("08:00:00", "1", "1-1.1", "verified", 1.0);
  const LotReport r = Report({
      good + "not json\n" + "{\"tool\":\"other\",\"time\":\"x\"}\n" + "\n" + good +
          "{\"tool\":\"halvor-cli\",\"time\":\"2025-06-11T08:00:00.000Z\"}\n" +
          std::string(2 << 20, 'x') + "\n" + good + good.substr(0, 40),
  });
  EXPECT_EQ(r.records, 3u);
  std::vector<std::pair<size_t, std::string>> said;
  for (const SkippedLine& s : r.skipped) said.emplace_back(s.line, s.why);
  const std::vector<std::pair<size_t, std::string>> want = {
      {2, "not JSON"},
      {3, "not a halvor-cli audit record"},
      {6, "no command or result"},
      {7, "longer than any record"},
      {9, "torn: the file ends inside it"},
  };
  EXPECT_EQ(said, want);
}

TEST(LotReportTest, AnEmptyLotHasNoFigures) {
  const LotReport r = Report({""});
  EXPECT_EQ(r.boards, 0u);
  EXPECT_FALSE(r.Yield());
  EXPECT_FALSE(r.median_seconds);
  EXPECT_NE(ReportText(r).find("first-pass yield: none"), std::string::npos);
}

}  // namespace
}  // namespace halvor::cli
