#pragma once
#include <atomic>
#include <memory>
#include <thread>

#include "cli/device_run.h"

namespace halvor::cli {

// One board's whole run on a thread of its own (--all, --watch): open the
// board by its path, run the session on the run's prepared file, record and
// report. What happens to one board never reaches another's thread.
class CBoardThread {
 public:
  CBoardThread(const RunContext& context, std::shared_ptr<const PreparedFile> file,
               HidDeviceInfo device, RemovalSource removals);
  // Waits for the run to end.
  ~CBoardThread();
  CBoardThread(const CBoardThread&) = delete;
  CBoardThread& operator=(const CBoardThread&) = delete;

  const HidDeviceInfo& device() const { return device_; }
  bool Done() const { return done_.load(); }
  void Join();
  // After Join.
  const BoardOutcome& outcome() const { return outcome_; }
  int code() const { return code_; }

 private:
  void Body(const RunContext& context, RemovalSource removals);

  const std::shared_ptr<const PreparedFile> file_;
  const HidDeviceInfo device_;
  BoardOutcome outcome_;
  int code_ = kExitNoResponse;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

}  // namespace halvor::cli
