// halvor-removal-probe: what the platform's own HID backend shows of a real
// bootloader that leaves the bus. ./test --devices runs it under wine against
// halvor-sim-device: it opens the board, has one version request answered
// through reads that wait and then complete, says "ready", and then waits for
// the board to be taken off the bus: whether a removal notice came for its
// path, and when its reads began to fail. Exit 0 when the notice came, 1 when
// only the reads said so, 2 when there was no board.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "link/hid_link.h"
#include "link/system_hid.h"
#include "protocol/commands.h"
#include "protocol/frame.h"

namespace {

using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

}  // namespace

int main() {
  using namespace halvor;
  std::unique_ptr<IHidBackend> backend = MakeSystemHidBackend();
  std::atomic<int> wakes{0};
  backend->SetRemovalWaker([&wakes] { ++wakes; });
  CHidLink link(*backend);
  const Clock::time_point began = Clock::now();
  while (!link.Open(TargetVendorId, TargetProductId)) {
    if (MsSince(began) > 60000) {
      std::printf("no bootloader within 60 s\n");
      return 2;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::printf("opened %s\n", link.DevicePath().c_str());

  const std::vector<uint8_t> frame = EncodeFrame({CMD_VERSION});
  link.Write(frame.data(), static_cast<int32_t>(frame.size()));
  FrameDecoder decoder;
  int timeouts = 0;
  uint8_t report[CHidLink::kReportData];
  const Clock::time_point asked = Clock::now();
  while (!decoder.ready() && MsSince(asked) < 5000) {
    const uint16_t n = link.Read(report);
    if (n == 0) ++timeouts;
    decoder.Decode(report, n);
  }
  std::printf("version %s after %lld ms (%d reads timed out first)\n",
              decoder.ready() ? "answered" : "NOT answered", MsSince(asked), timeouts);
  std::printf("ready\n");
  std::fflush(stdout);

  const Clock::time_point ready = Clock::now();
  long long failed_at = -1, notice_at = -1;
  while (MsSince(ready) < 60000 && (notice_at < 0 || failed_at < 0)) {
    link.Read(report);
    if (failed_at < 0 && link.LastReadStatus() == IoStatus::Error) failed_at = MsSince(ready);
    for (const std::string& path : backend->TakeRemovals()) {
      const bool ours = link.MatchesDevicePath(path);
      std::printf("notice %lld ms after ready: %s%s\n", MsSince(ready), path.c_str(),
                  ours ? "" : " (another path)");
      if (notice_at < 0 && ours) notice_at = MsSince(ready);
    }
    // Reads that fail return at once: a short pause, then look again.
    if (failed_at >= 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Once the reads fail, the notice gets a few seconds more.
    if (failed_at >= 0 && notice_at < 0 && MsSince(ready) > failed_at + 5000) break;
  }
  std::printf("reads %s", failed_at >= 0 ? "failed" : "never failed");
  if (failed_at >= 0) std::printf(" %lld ms after ready", failed_at);
  std::printf("\n");
  if (notice_at >= 0) {
    std::printf("removal notice %lld ms after ready (%d wakes)\n", notice_at, wakes.load());
    return 0;
  }
  std::printf("no removal notice (%d wakes)\n", wakes.load());
  return 1;
}
