/*
 * Carries reports between the kernel device and the simulator on two threads. Run, on the calling
 * thread, polls the stop descriptor, the transport's descriptor and the gone_ pipe. It passes each
 * output report to the simulator with a zero report ID in front and checks after each wakeup
 * whether the simulated device is still present. The pump thread reads the simulator's input
 * reports and sends them out through the transport, writing to gone_ when its read fails so Run's
 * poll wakes. OpenSim must precede StartPump, and StopPump must come before the handle is reopened
 * or dropped, since the pump reads through handle_.
 */
#include "sim-device/relay.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "protocol/commands.h"

namespace halvor::simdevice {
namespace {

using Clock = std::chrono::steady_clock;

// How long the transport may take to name where the host finds it.
constexpr auto kReadyWait = std::chrono::seconds(2);

// Errors and hangups count as readable, so a failed descriptor wakes the loop, which then learns
// the failure from the following read.
bool Readable(const pollfd& p) { return (p.revents & (POLLIN | POLLERR | POLLHUP)) != 0; }

}  // namespace

CRelay::CRelay(CSimBackend& sim, IDeviceTransport& transport, RelayOptions options, int stopFd,
               std::function<void(const std::string&)> ready)
    : sim_(sim),
      transport_(transport),
      options_(options),
      stop_fd_(stopFd),
      ready_(std::move(ready)) {
  if (pipe2(gone_, O_CLOEXEC | O_NONBLOCK) != 0) gone_[0] = gone_[1] = -1;
}

CRelay::~CRelay() {
  StopPump();
  for (int fd : gone_) {
    if (fd >= 0) close(fd);
  }
}

bool CRelay::OpenSim() {
  OpenError error = OpenError::None;
  handle_ = sim_.Open(sim_.TargetPath(), &error);
  // The start-command count at open; StillThere calls a departure a start only if this count has
  // grown since.
  starts_seen_ = sim_.Stats().frames_by_code[CMD_START_APP];
  return handle_ != nullptr;
}

void CRelay::StartPump() {
  pump_stop_ = false;
  pump_ = std::thread([this] { Pump(); });
}

void CRelay::StopPump() {
  if (!pump_.joinable()) return;
  pump_stop_ = true;
  // Interrupts the pump's read so the join does not wait out its 100 ms timeout; SendInput also
  // watches pump_stop_.
  if (handle_) handle_->InterruptRead();
  pump_.join();
}

void CRelay::Pump() {
  uint8_t data[kReportData];
  while (!pump_stop_) {
    size_t got = 0;
    // The 100 ms timeout bounds how long a stop waits for the pump to notice pump_stop_.
    const IoStatus status = handle_->Read(data, sizeof data, 100, &got);
    if (status == IoStatus::Error) {
      // The simulated device left: the main loop finds out why.
      const char gone = 1;
      [[maybe_unused]] const ssize_t n = write(gone_[1], &gone, 1);
      return;
    }
    if (status == IoStatus::Ok && got > 0) transport_.SendInput(data, got, pump_stop_);
  }
}

bool CRelay::StillThere(RelayEnd* end) {
  if (sim_.DevicePresent()) return true;
  *end = sim_.Stats().frames_by_code[CMD_START_APP] != starts_seen_ ? RelayEnd::Started
                                                                    : RelayEnd::Vanished;
  return false;
}

bool CRelay::WaitForReturn() {
  // Gives the simulator its restart time plus one second to come back.
  const auto until = Clock::now() + std::chrono::milliseconds(CSimBackend::kRestartMs + 1000);
  std::vector<ReportData> dropped;
  while (Clock::now() < until) {
    if (sim_.DevicePresent()) return OpenSim();
    pollfd watched[2] = {{stop_fd_, POLLIN, 0}, {transport_.Fd(), POLLIN, 0}};
    poll(watched, 2, 20);
    if (Readable(watched[0])) return false;
    // Host output is drained and dropped while no simulated device is there; left unread, the
    // descriptor would stay readable and poll would return at once.
    if (Readable(watched[1]) && !transport_.TakeOutput(&dropped)) return false;
    dropped.clear();
  }
  return false;
}

RelayEnd CRelay::Run() {
  RelayEnd end = RelayEnd::TransportFailed;
  if (!OpenSim()) {
    transport_.Leave();
    return end;
  }
  StartPump();
  const auto came = Clock::now();
  // A leave_after_seconds of 0 means no timed leave.
  const bool timed = options_.leave_after_seconds > 0;
  const auto leave_at = came + std::chrono::duration_cast<Clock::duration>(
                                   std::chrono::duration<double>(options_.leave_after_seconds));
  bool announced = false;
  std::vector<ReportData> reports;
  for (;;) {
    const auto now = Clock::now();
    if (!announced) {
      std::string where = transport_.Where();
      if (!where.empty() || now - came > kReadyWait) {
        ready_(where);
        announced = true;
      }
    }
    if (timed && now >= leave_at) {
      end = RelayEnd::PulledOut;
      break;
    }
    int timeout = -1;
    if (!announced) timeout = 20;
    if (timed) {
      // One millisecond is added so truncation never wakes the poll early: 2.5 ms left gives 2 + 1
      // = 3.
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(leave_at - now).count() + 1;
      timeout = timeout < 0 ? static_cast<int>(left) : std::min(timeout, static_cast<int>(left));
    }
    pollfd watched[3] = {
        {stop_fd_, POLLIN, 0}, {transport_.Fd(), POLLIN, 0}, {gone_[0], POLLIN, 0}};
    // A poll failure other than EINTR ends the run with the initial TransportFailed.
    if (poll(watched, 3, timeout) < 0 && errno != EINTR) break;
    if (Readable(watched[0])) {
      end = RelayEnd::Stopped;
      break;
    }
    if (Readable(watched[1])) {
      reports.clear();
      if (!transport_.TakeOutput(&reports)) {
        end = RelayEnd::TransportFailed;
        break;
      }
      for (const ReportData& data : reports) {
        // As the host's HID layer hands a report to a device: ID 0 first.
        uint8_t report[1 + kReportData] = {0};
        std::copy(data.begin(), data.end(), report + 1);
        handle_->Write(report, 1 + data.size());
      }
    }
    if (Readable(watched[2])) {
      char drained[16];
      [[maybe_unused]] const ssize_t n = read(gone_[0], drained, sizeof drained);
    }
    if (!StillThere(&end)) {
      // With stay, a start is not the end: the pump stops, the loop waits for the simulator to
      // return and reopens it. If that wait fails or is stopped, the end is Stopped.
      if (end == RelayEnd::Started && options_.stay) {
        StopPump();
        if (WaitForReturn()) {
          StartPump();
          continue;
        }
        end = RelayEnd::Stopped;
      }
      break;
    }
  }
  StopPump();
  transport_.Leave();
  return end;
}

}  // namespace halvor::simdevice
