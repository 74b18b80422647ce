// The audit file as the boards of one run (--all) append to it at once:
// every line whole and none lost, on every platform's way of appending.
#include "cli/audit_log.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "util/temp_file.h"

namespace halvor::cli {
namespace {

TEST(AuditLog, LinesAppendedFromSeveralThreadsAreWholeAndAllThere) {
  const std::string path = test::WriteFile("", "threads.audit");
  CAuditLog audit;
  std::string error;
  ASSERT_TRUE(audit.Open(path, &error)) << error;
  constexpr int kThreads = 4, kLines = 150;
  std::vector<std::thread> boards;
  for (int t = 0; t < kThreads; ++t) {
    boards.emplace_back([&audit, t] {
      for (int i = 0; i < kLines; ++i) {
        Json record;
        record["board"] = t;
        record["line"] = i;
        record["pad"] = std::string(300, 'x');  // a record's length
        std::string why;
        EXPECT_TRUE(audit.Append(record, &why)) << why;
      }
    });
  }
  for (std::thread& board : boards) board.join();

  std::istringstream lines(test::ReadFile(path));
  std::vector<int> next(kThreads, 0);
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    const auto record = nlohmann::json::parse(line, nullptr, false);
    ASSERT_TRUE(record.is_object()) << "line " << count + 1 << ": " << line;
    const int board = record.value("board", -1);
    ASSERT_TRUE(board >= 0 && board < kThreads) << line;
    // Each board's lines in the order it wrote them.
    EXPECT_EQ(record.value("line", -1), next[board]++);
  }
  EXPECT_EQ(count, kThreads * kLines);
}

}  // namespace
}  // namespace halvor::cli
