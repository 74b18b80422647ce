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
    // The file was read and checked before this board came (and its
    // findings said); a board does not say them again.
    if (run.Prepare(/*sayFindings=*/false)) {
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
