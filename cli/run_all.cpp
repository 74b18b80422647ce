#include <cstdio>
#include <memory>
#include <vector>

#include "cli/board_thread.h"
#include "cli/multi_run.h"
#include "cli/prepared_file.h"
#include "cli/printable.h"

namespace halvor::cli {
namespace {

std::string Seconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", seconds);
  return text;
}

// Columns as wide as their widest cell, so the table reads on a terminal.
void PrintTable(const std::vector<std::unique_ptr<CBoardThread>>& boards, RunGoal goal,
                COutput& output) {
  std::vector<std::vector<std::string>> rows = {{"PORT", "PATH", "RESULT", "SECONDS"}};
  for (const auto& board : boards) {
    const BoardOutcome& o = board->outcome();
    rows.push_back({Printable(o.device.port.empty() ? "-" : o.device.port),
                    Printable(o.device.path), ResultText(o.result, goal), Seconds(o.seconds)});
  }
  size_t width[4] = {};
  for (const auto& row : rows) {
    for (size_t i = 0; i < 4; ++i) width[i] = std::max(width[i], row[i].size());
  }
  for (const auto& row : rows) {
    std::string line;
    for (size_t i = 0; i < 3; ++i) line += row[i] + std::string(width[i] - row[i].size() + 2, ' ');
    output.Summary(line + row[3]);
  }
}

}  // namespace

int RunAll(const RunContext& c, const HidChoice& filter, CRemovalFanout& removals) {
  // The file is read and checked once before any board is touched, so a
  // bad one is said once, not once per board, and every board gets the same.
  int refused = kExitOk;
  const std::shared_ptr<const PreparedFile> file = PrepareFile(c, &refused);
  if (!file) return refused;
  std::vector<HidDeviceInfo> found;
  {
    // Until a board is found the run has none: when none comes, its record
    // is this one's.
    CDeviceRun search(c, file, file->started);
    search.UseFile();
    found = search.FindAll(filter);
    if (found.empty()) return search.Finish();
  }
  c.output.set_several(true);
  std::vector<std::unique_ptr<CBoardThread>> boards;
  for (const HidDeviceInfo& device : found) {
    boards.push_back(std::make_unique<CBoardThread>(c, file, device, removals.Source()));
  }
  int code = kExitOk;
  for (auto& board : boards) {
    board->Join();
    if (code == kExitOk) code = board->code();  // the first in list order
  }
  PrintTable(boards, c.plan.goal, c.output);
  return code;
}

}  // namespace halvor::cli
