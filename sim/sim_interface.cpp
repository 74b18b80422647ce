#include "sim/sim_interface.h"

#include <algorithm>
#include <cstring>
#include <thread>
#include <utility>

#include "protocol/frame.h"

namespace halvor {
namespace {

uint32_t MaxFaultK(const SimOptions& options, SimFault::Kind kind) {
  uint32_t k = 0;
  for (const SimFault& f : options.faults) {
    if (f.kind == kind) k = std::max(k, f.k);
  }
  return k;
}

bool HasFault(const SimOptions& options, SimFault::Kind kind) {
  return std::any_of(options.faults.begin(), options.faults.end(),
                     [kind](const SimFault& f) { return f.kind == kind; });
}

// The later of two ticks, wrap-safe.
uint32_t Later(uint32_t a, uint32_t b) { return TickLater(a, b) ? a : b; }

}  // namespace

CSimInterface::CSimInterface(const CClock& clock, const SimOptions& options, HidDeviceInfo info,
                             CSimNotices& notices)
    : clock_(clock),
      options_(options),
      info_(std::move(info)),
      notices_(notices),
      denied_opens_wanted_(MaxFaultK(options_, SimFault::Kind::DenyOpen)),
      garbage_(HasFault(options_, SimFault::Kind::Garbage)),
      device_(options_),
      random_(options_.seed) {
  const uint32_t now = clock_.NowMs();
  out_free_ = in_free_ = now;
  next_garbage_ = now + 50;
  for (const SimFault& f : options_.faults) {
    if (f.kind != SimFault::Kind::ArriveAfter) continue;
    // Not plugged in yet: it shows up as a new device does, with no notice.
    present_ = false;
    returning_ = arriving_ = true;
    return_at_ = now + f.ms;
  }
}

void CSimInterface::AdvanceLocked(uint32_t now) {
  if (!present_ && returning_ && !TickLater(return_at_, now)) {
    // As if the operator had reset it into its bootloader again.
    present_ = true;
    returning_ = false;
    if (!arriving_) {
      device_.Restart();
      ++device_.stats().resets;
    }
    arriving_ = false;
    out_free_ = in_free_ = now;
  }
  if (garbage_) {
    // Nobody looked for a while: start afresh instead of a flood of backlog.
    if (static_cast<int32_t>(now - next_garbage_) > 1000) next_garbage_ = now;
    while (!TickLater(next_garbage_, now)) {
      if (present_) {
        uint8_t noise[kReportData];
        for (uint8_t& b : noise) b = static_cast<uint8_t>(random_());
        // Noise now and then, not a flood: while the host has a few reports
        // of it unread, no more is sent. A host held up for a while (a busy
        // machine, a fast simulated clock) would otherwise come back to a
        // buffer so full that the replies behind the noise are dropped.
        const auto waiting =
            std::count_if(queue_.begin(), queue_.end(), [](const Report& r) { return r.garbage; });
        if (static_cast<size_t>(waiting) < kGarbageWaiting) {
          PushLocked(noise, next_garbage_, /*garbage=*/true);
          ++device_.stats().garbage_reports;
        }
      }
      next_garbage_ += 20 + random_() % 60;
    }
  }
}

void CSimInterface::LeaveLocked(bool comesBack, uint32_t at) {
  present_ = false;
  ++generation_;  // every handle opened so far now fails
  queue_.clear();
  returning_ = comesBack;
  return_at_ = at + CSimBackend::kRestartMs;
  notices_.Post(info_.path);
  cv_.notify_all();
}

void CSimInterface::PushLocked(const uint8_t* bytes, uint32_t due, bool garbage) {
  if (queue_.size() >= kQueueLimit) return;
  Report report;
  report.garbage = garbage;
  // The IN pipe is first in, first out: nothing overtakes an earlier report.
  report.due = queue_.empty() ? due : Later(due, queue_.back().due);
  std::memcpy(report.bytes, bytes, kReportData);
  queue_.push_back(report);
}

void CSimInterface::QueueReplyLocked(const SimReply& reply, uint32_t ready) {
  std::vector<uint8_t> body = FrameBody(reply.payload);
  if (reply.corrupt) {
    // A CRC that is wrong in both bytes: the host must drop the frame.
    body[body.size() - 2] ^= 0xA5;
    body[body.size() - 1] ^= 0x5A;
  }
  const std::vector<uint8_t> wire = Encode(body);

  // Cut the wire bytes into reports. A split reply puts the first part at
  // the end of a report (0xFF before its SOH, which the host passes over) so
  // that the frame itself runs on across the report boundary, cut right
  // after its first DLE when it has one.
  std::vector<std::vector<uint8_t>> reports;
  size_t pos = 0;
  if (reply.split && wire.size() >= 2) {
    size_t cut = wire.size() / 2;
    for (size_t i = 1; i + 1 < wire.size(); ++i) {
      if (wire[i] == DLE) {
        cut = i + 1;
        break;
      }
    }
    cut = std::min(cut, kReportData);
    std::vector<uint8_t> first(kReportData - cut, 0xFF);
    first.insert(first.end(), wire.begin(), wire.begin() + static_cast<ptrdiff_t>(cut));
    reports.push_back(std::move(first));
    pos = cut;
  }
  while (pos < wire.size()) {
    size_t n = std::min(kReportData, wire.size() - pos);
    std::vector<uint8_t> r(wire.begin() + static_cast<ptrdiff_t>(pos),
                           wire.begin() + static_cast<ptrdiff_t>(pos + n));
    r.resize(kReportData, 0xFF);
    reports.push_back(std::move(r));
    pos += n;
  }

  for (const std::vector<uint8_t>& r : reports) {
    uint32_t due = ready;
    if (options_.usb_timing) {
      // One report per 1 ms frame on the interrupt IN pipe.
      due = Later(ready, in_free_) + 1;
      in_free_ = due;
    }
    PushLocked(r.data(), due);
  }
  ++device_.stats().replies;
  device_.stats().reply_reports += static_cast<uint32_t>(reports.size());
  cv_.notify_all();
}

bool CSimInterface::Present() {
  std::lock_guard<std::mutex> lock(mutex_);
  AdvanceLocked(clock_.NowMs());
  return present_;
}

bool CSimInterface::Open(OpenError* error, uint64_t* generation) {
  std::lock_guard<std::mutex> lock(mutex_);
  AdvanceLocked(clock_.NowMs());
  if (!present_) {
    *error = OpenError::NotFound;
    return false;
  }
  if (denied_ < denied_opens_wanted_) {
    ++denied_;
    ++device_.stats().denied_opens;
    *error = OpenError::AccessDenied;
    return false;
  }
  ++device_.stats().opens;
  // A freshly opened hidraw node starts with an empty input buffer.
  queue_.clear();
  *error = OpenError::None;
  *generation = generation_;
  return true;
}

std::vector<uint8_t> CSimInterface::Flash() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return device_.flash().bytes();
}

SimStats CSimInterface::Stats() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return device_.stats();
}

IoStatus CSimInterface::Write(uint64_t generation, const uint8_t* report, size_t length) {
  uint32_t now = 0;
  uint32_t arrive = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    now = clock_.NowMs();
    AdvanceLocked(now);
    if (!present_ || generation != generation_) return IoStatus::Error;
    if (length == 0 || report == nullptr) return IoStatus::Error;
    ++device_.stats().reports_in;
    arrive = now;
    if (options_.usb_timing) {
      // One report per 1 ms frame on the interrupt OUT pipe.
      arrive = Later(out_free_, now) + 1;
      out_free_ = arrive;
    }
    std::vector<SimReply> replies;
    // Byte 0 is the report ID; the frame data follows.
    device_.Receive(report + 1, std::min(length - 1, kReportData), &replies);
    for (const SimReply& reply : replies) {
      if (reply.leave != SimReply::Leave::No) {
        LeaveLocked(reply.leave == SimReply::Leave::Restart, arrive);
        break;
      }
      QueueReplyLocked(reply, arrive + reply.delay_ms);
    }
  }
  // The write returns once its report has gone over the bus: on the edge of
  // the bus frame it took, so that the next report, written within that
  // frame, takes the next one and a frame's reports follow each other a
  // millisecond apart, however long the host took to write each.
  if (arrive != now) SleepAtLeast(clock_.UntilTick(arrive));
  return IoStatus::Ok;
}

IoStatus CSimInterface::Read(uint64_t generation, uint8_t* destination, size_t capacity,
                             uint32_t timeoutMs, size_t* got) {
  *got = 0;
  std::unique_lock<std::mutex> lock(mutex_);
  const uint32_t start = clock_.NowMs();
  for (;;) {
    const uint32_t now = clock_.NowMs();
    AdvanceLocked(now);
    if (!present_ || generation != generation_) return IoStatus::Error;
    if (!queue_.empty() && !TickLater(queue_.front().due, now)) {
      const size_t n = std::min(capacity, kReportData);
      std::memcpy(destination, queue_.front().bytes, n);
      queue_.pop_front();
      ++device_.stats().reports_out;
      *got = n;
      interrupted_ = false;
      return IoStatus::Ok;
    }
    if (interrupted_) {
      interrupted_ = false;
      return IoStatus::Timeout;
    }
    const uint32_t waited = now - start;
    if (waited >= timeoutMs) return IoStatus::Timeout;
    uint32_t wait = timeoutMs - waited;
    if (!queue_.empty()) wait = std::min(wait, queue_.front().due - now);
    if (garbage_ && TickLater(next_garbage_, now)) wait = std::min(wait, next_garbage_ - now);
    // Up to the edge of the tick the report is due in, not a whole tick past
    // it: with USB timing a reply is read in the bus frame it arrives in.
    WaitAtMost(cv_, lock, clock_.UntilTick(now + wait));
  }
}

void CSimInterface::InterruptRead(uint64_t generation) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (generation != generation_) return;
  interrupted_ = true;
  cv_.notify_all();
}

}  // namespace halvor
