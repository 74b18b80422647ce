#include "cli/board_thread.h"

#include <new>

namespace halvor::cli {

CBoardThread::CBoardThread(const RunContext& context, std::shared_ptr<const PreparedFile> file,
                           HidDeviceInfo device, RemovalSource removals)
    : file_(std::move(file)), device_(std::move(device)) {
  std::string why;
  const bool started = context.start_thread(
      thread_,
      [this, &context, removals = std::move(removals)]() mutable {
        Body(context, std::move(removals));
      },
      &why);
  if (!started) {
    // No thread for this board: it is recorded and reported here, untouched,
    // and the boards that have theirs go on.
    CDeviceRun run(context, file_);
    run.SetBoard(device_);
    run.NoResources("no thread for it (" + why + "); nothing was sent to it");
    code_ = run.Finish();
    outcome_ = run.outcome();
    done_ = true;
  }
}

CBoardThread::~CBoardThread() { Join(); }

void CBoardThread::Join() {
  if (thread_.joinable()) thread_.join();
}

void CBoardThread::Body(const RunContext& context, RemovalSource removals) {
  {
    CDeviceRun run(context, file_);
    run.SetBoard(device_);
    try {
      // The file was read and checked before this board came (and its
      // findings said); every board sends that one snapshot.
      run.UseFile();
      HidChoice choice;
      choice.path = device_.path;
      if (run.Open(choice)) run.Run(std::move(removals));
    } catch (const std::bad_alloc&) {
      // Out of memory on one board's thread: that board fails, recorded,
      // rather than the whole process with every other board half-written.
      run.NoResources("out of memory");
    }
    code_ = run.Finish();
    outcome_ = run.outcome();
  }
  done_ = true;
}

}  // namespace halvor::cli
