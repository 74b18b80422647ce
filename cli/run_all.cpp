#include <cstdio>
#include <memory>
#include <vector>

#include "cli/board_thread.h"
#include "cli/multi_run.h"
#include "cli/prepared_file.h"
#include "cli/printable.h"
#include "protocol/commands.h"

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

// The attached bootloaders that fit `filter`, waiting up to the plan's wait
// for the first. When there is none, says so and records the run, with its
// file, as one that found no board; `*code` is its exit code then.
std::vector<HidDeviceInfo> FindAll(const RunContext& c, const PreparedFile& file,
                                   const HidChoice& filter, int* code) {
  CHidLink link(c.backend, c.clock);
  std::vector<HidDeviceInfo> found;
  const Waited waited = WaitForDevice(
      c,
      [&] {
        for (HidDeviceInfo& info : link.Enumerate(TargetVendorId, TargetProductId)) {
          if (filter.Fits(info)) found.push_back(std::move(info));
        }
        return !found.empty();
      },
      [] { return false; });
  if (waited == Waited::Found) return found;
  BoardOutcome none;
  none.forced = c.plan.force;
  file.Describe(none);
  if (waited == Waited::Interrupted) {
    none.result = RunResult::Interrupted;
    c.output.Error(kInterruptedWaiting);
  } else {
    ReportOpenFailure(c, link, none, HidOpenResult{}, filter);
  }
  *code = FinishRun(c, none, nullptr, file.started);
  return {};
}

}  // namespace

int RunAll(const RunContext& c, const HidChoice& filter, CRemovalFanout& removals) {
  // The file is read and checked once before any board is touched, so a
  // bad one is said once, not once per board, and every board gets the same.
  int refused = kExitOk;
  const std::shared_ptr<const PreparedFile> file = PrepareFile(c, &refused);
  if (!file) return refused;
  const std::vector<HidDeviceInfo> found = FindAll(c, *file, filter, &refused);
  if (found.empty()) return refused;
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
