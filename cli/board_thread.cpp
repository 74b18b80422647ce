#include "cli/board_thread.h"

namespace halvor::cli {

CBoardThread::CBoardThread(const RunContext& context, HidDeviceInfo device, RemovalSource removals)
    : device_(std::move(device)) {
  thread_ = std::thread([this, &context, removals = std::move(removals)]() mutable {
    Body(context, std::move(removals));
  });
}

CBoardThread::~CBoardThread() { Join(); }

void CBoardThread::Join() {
  if (thread_.joinable()) thread_.join();
}

void CBoardThread::Body(const RunContext& context, RemovalSource removals) {
  {
    CDeviceRun run(context);
    run.SetBoard(device_);
    if (context.plan.goal != RunGoal::Program || run.Prepare()) {
      HidChoice choice;
      choice.path = device_.path;
      if (run.Open(choice)) run.Run(std::move(removals));
    }
    code_ = run.Finish();
    outcome_ = run.outcome();
  }
  done_ = true;
}

}  // namespace halvor::cli
