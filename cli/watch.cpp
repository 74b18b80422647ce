// program --watch: a station where the operator plugs boards in one after
// another (or several at once) and each new one is programmed once.
#include <algorithm>
#include <cstdio>
#include <list>
#include <memory>
#include <set>

#include "cli/board_thread.h"
#include "cli/interrupt.h"
#include "cli/multi_run.h"
#include "cli/prepared_file.h"
#include "cli/printable.h"
#include "protocol/commands.h"

namespace halvor::cli {
namespace {

// How often the watch looks for boards that came or went, in the clock's
// milliseconds. Removal notices tell of a board that left at once; the
// listing also catches one that left with none (no udev daemon).
constexpr uint32_t kLookMs = 50;

std::string ResultLine(size_t number, const BoardOutcome& o, RunGoal goal) {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.2f s", o.seconds);
  return "board " + std::to_string(number) + ": " + ResultText(o.result, goal) + " (" + seconds +
         ", " + Printable(o.device.path) + ")";
}

class CWatch {
 public:
  CWatch(const RunContext& c, std::shared_ptr<const PreparedFile> file, const HidChoice& filter,
         int count, CRemovalFanout& removals)
      : c_(c),
        file_(std::move(file)),
        filter_(filter),
        count_(count),
        removals_(removals),
        notices_(removals.Source()),
        link_(c.backend, c.clock) {}

  int Run() {
    c_.output.set_several(true);
    // Where it waits, when the operator narrowed it: a port that no board
    // will ever use must not look like boards that are merely late.
    std::string where;
    if (!filter_.port.empty()) where += " at port " + Printable(filter_.port);
    if (!filter_.path.empty()) where += " at " + Printable(filter_.path);
    if (!filter_.serial.empty()) where += " with serial " + Printable(filter_.serial);
    c_.output.Note(count_ > 0
                       ? "Waiting for " + std::to_string(count_) +
                             (count_ == 1 ? " bootloader" : " bootloaders") + where +
                             " to program; Ctrl-C ends the watch"
                       : "Waiting for bootloaders" + where + " to program; Ctrl-C ends the watch");
    std::string mismatch;
    bool signalled = false;
    for (;;) {
      Look();
      Reap();
      if (count_ > 0 && finished_ >= count_) break;
      signalled = Interrupted();
      if (signalled) break;
      // A path at another port than the one given never fits: the options
      // contradict each other, and no board would ever be programmed.
      mismatch = ChoiceMismatch(link_, filter_);
      if (!mismatch.empty()) break;
      StartNewBoards();
      c_.clock.SleepMs(kLookMs);
    }
    // Interrupted: every board still running stops at its next look and
    // says what it leaves behind.
    for (auto& board : running_) board.thread->Join();
    Reap();
    if (!mismatch.empty()) {
      c_.output.Error(mismatch);
      return kExitUsage;
    }
    if (signalled || interrupted_run_) {
      // A watch a signal ended is no success, however well the boards it did
      // went: a cancelled job must not look like one that finished. It says
      // how far it came.
      c_.output.Error("interrupted: the watch ended after " + Tally());
      return InterruptedExitCode();
    }
    return first_failure_;
  }

 private:
  struct Running {
    size_t number;
    std::unique_ptr<CBoardThread> thread;
  };

  bool Interrupted() const { return c_.cancel != nullptr && c_.cancel->load(); }

  // "2 of 3 boards (1 verified, 1 no response)", "no board": how many
  // boards the watch did, and how each kind ended.
  std::string Tally() const {
    if (finished_ == 0) {
      return count_ > 0 ? "0 of " + std::to_string(count_) + " boards" : "no board";
    }
    std::string line = std::to_string(finished_);
    if (count_ > 0) line += " of " + std::to_string(count_);
    line += count_ == 1 || (count_ == 0 && finished_ == 1) ? " board (" : " boards (";
    for (size_t i = 0; i < ended_.size(); ++i) {
      line += (i == 0 ? "" : ", ") + std::to_string(ended_[i].second) + " " + ended_[i].first;
    }
    return line + ")";
  }

  // A board that has left since the last look is no longer "handled": when
  // it comes back, it is a new board.
  void Look() {
    for (const std::string& path : notices_()) handled_.erase(path);
    present_.clear();
    for (HidDeviceInfo& info : link_.Enumerate(TargetVendorId, TargetProductId)) {
      if (filter_.Fits(info)) present_.push_back(std::move(info));
    }
    for (auto it = handled_.begin(); it != handled_.end();) {
      const bool here = std::any_of(present_.begin(), present_.end(),
                                    [&](const HidDeviceInfo& d) { return d.path == *it; });
      it = here ? std::next(it) : handled_.erase(it);
    }
  }

  void StartNewBoards() {
    for (const HidDeviceInfo& device : present_) {
      if (count_ > 0 && started_ >= count_) return;
      if (handled_.count(device.path) || Busy(device.path)) continue;
      handled_.insert(device.path);
      ++started_;
      running_.push_back({static_cast<size_t>(started_),
                          std::make_unique<CBoardThread>(c_, file_, device, removals_.Source())});
    }
  }

  bool Busy(const std::string& path) const {
    return std::any_of(running_.begin(), running_.end(),
                       [&](const Running& r) { return r.thread->device().path == path; });
  }

  void Reap() {
    for (auto it = running_.begin(); it != running_.end();) {
      if (!it->thread->Done()) {
        ++it;
        continue;
      }
      it->thread->Join();
      const BoardOutcome& o = it->thread->outcome();
      c_.output.Summary(c_.output.Prefix(&o.device) + ResultLine(it->number, o, c_.plan.goal));
      const int code = it->thread->code();
      if (o.result == RunResult::Interrupted) interrupted_run_ = true;
      if (first_failure_ == kExitOk) first_failure_ = code;
      ++finished_;
      const std::string how = ResultText(o.result, c_.plan.goal);
      auto kind =
          std::find_if(ended_.begin(), ended_.end(), [&](const auto& k) { return k.first == how; });
      if (kind == ended_.end()) kind = ended_.insert(ended_.end(), {how, 0});
      ++kind->second;
      it = running_.erase(it);
    }
  }

  const RunContext& c_;
  const std::shared_ptr<const PreparedFile> file_;  // every board's
  const HidChoice filter_;
  const int count_;
  CRemovalFanout& removals_;
  RemovalSource notices_;
  CHidLink link_;
  std::vector<HidDeviceInfo> present_;
  std::set<std::string> handled_;  // boards run while they stayed attached
  std::list<Running> running_;
  int started_ = 0;
  int finished_ = 0;
  int first_failure_ = kExitOk;
  bool interrupted_run_ = false;  // a signal stopped a board's run
  // How the boards done so far ended, in the order each way first came.
  std::vector<std::pair<std::string, int>> ended_;
};

}  // namespace

int RunWatch(const RunContext& c, const HidChoice& filter, int count, CRemovalFanout& removals) {
  // A file that cannot be programmed is refused before any board comes;
  // every board that comes gets the version read here.
  int refused = kExitOk;
  const std::shared_ptr<const PreparedFile> file = PrepareFile(c, &refused);
  if (!file) return refused;
  return CWatch(c, file, filter, count, removals).Run();
}

}  // namespace halvor::cli
