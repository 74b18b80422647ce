#include "sim/sim_device.h"

#include <algorithm>

#include "protocol/commands.h"

namespace halvor {

CSimDevice::CSimDevice(const SimOptions& options) : options_(options) {
  if (options_.flash) flash_.Load(*options_.flash);
}

void CSimDevice::Restart() {
  receiver_.Reset();
  addressing_.Reset();
}

const SimFault* CSimDevice::FaultAt(SimFault::Kind kind, uint32_t k) const {
  for (const SimFault& f : options_.faults) {
    if (f.kind == kind && f.k == k) return &f;
  }
  return nullptr;
}

bool CSimDevice::FaultOn(SimFault::Kind kind, uint32_t k) const {
  return FaultAt(kind, k) != nullptr;
}

bool CSimDevice::HasFault(SimFault::Kind kind) const {
  return std::any_of(options_.faults.begin(), options_.faults.end(),
                     [kind](const SimFault& f) { return f.kind == kind; });
}

void CSimDevice::Receive(const uint8_t* data, size_t count, std::vector<SimReply>* out) {
  for (size_t i = 0; i < count; ++i) {
    switch (receiver_.Feed(data[i])) {
      case CSimFrameReceiver::Result::None:
        break;
      case CSimFrameReceiver::Result::BadFrame:
        ++stats_.bad_frames;
        break;
      case CSimFrameReceiver::Result::Frame: {
        SimReply reply = Handle(receiver_.payload(), receiver_.payload_length());
        if (reply.send || reply.leave != SimReply::Leave::No) out->push_back(std::move(reply));
        if (reply.leave != SimReply::Leave::No) return;
        break;
      }
    }
  }
}

SimReply CSimDevice::Handle(const uint8_t* payload, size_t count) {
  SimReply reply;
  const uint32_t number = ++frame_number_;
  const uint8_t code = payload[0];
  ++stats_.frames;
  ++stats_.frames_by_code[code];

  if (FaultOn(SimFault::Kind::VanishAfter, number)) {
    reply.leave = SimReply::Leave::Vanish;
    return reply;
  }

  switch (code) {
    case CMD_VERSION: {
      ++version_requests_;
      // Until the operator has reset it into its bootloader, the device is
      // running something else and does not answer.
      bool asleep = false;
      for (const SimFault& f : options_.faults) {
        if (f.kind == SimFault::Kind::BootAfter && version_requests_ <= f.k) asleep = true;
      }
      if (asleep) return reply;
      reply.payload = {CMD_VERSION, options_.version_major, options_.version_minor};
      break;
    }
    case CMD_ERASE:
      flash_.Erase();
      addressing_.Reset();
      reply.payload = {CMD_ERASE};
      if (options_.usb_timing) reply.work_ms = kEraseMs;
      break;
    case CMD_PROGRAM: {
      ++program_frames_;
      if (FaultOn(SimFault::Kind::CorruptWrite, program_frames_)) corrupt_next_store_ = true;
      uint32_t stored = 0;
      Program(payload + 1, count - 1, &stored);
      reply.payload = {CMD_PROGRAM};
      if (options_.usb_timing) {
        reply.work_ms =
            static_cast<uint32_t>((uint64_t{stored} * kWriteNsPerByte + 999999) / 1000000);
      }
      break;
    }
    case CMD_VERIFY: {
      // start and length, little-endian; the host's own checksum follows but
      // the device has no use for it. A request too short to carry the range
      // is not answered.
      if (count < 9) return reply;
      auto le32 = [&](size_t at) {
        return static_cast<uint32_t>(payload[at] | (payload[at + 1] << 8) |
                                     (payload[at + 2] << 16) |
                                     (static_cast<uint32_t>(payload[at + 3]) << 24));
      };
      uint16_t crc = flash_.Crc(le32(1), le32(5));
      reply.payload = {CMD_VERIFY, static_cast<uint8_t>(crc & 0xFF),
                       static_cast<uint8_t>(crc >> 8)};
      break;
    }
    case CMD_START_APP:
      reply.leave = SimReply::Leave::Restart;
      return reply;
    default:
      return reply;  // unknown commands go unanswered
  }

  reply.delay_ms = reply.work_ms;
  stats_.work_ms += reply.work_ms;
  if (HasFault(SimFault::Kind::Silent) || FaultOn(SimFault::Kind::DropReply, number)) return reply;
  reply.send = true;
  reply.corrupt = FaultOn(SimFault::Kind::CorruptReply, number);
  reply.split = HasFault(SimFault::Kind::SplitReplies);
  if (const SimFault* late = FaultAt(SimFault::Kind::LateReply, number)) reply.delay_ms += late->ms;
  return reply;
}

// Records lie back to back, each: count, address high, address low, type,
// `count` data bytes, checksum. The walk follows the count bytes as they
// stand (nothing is checked); a record cut short by the end of the frame
// places only the bytes that are there.
void CSimDevice::Program(const uint8_t* data, size_t count, uint32_t* stored) {
  size_t pos = 0;
  while (pos < count) {
    if (count - pos < 4) break;  // cut inside its header: nothing to place
    const uint8_t length = data[pos];
    const uint16_t address16 = static_cast<uint16_t>((data[pos + 1] << 8) | data[pos + 2]);
    const uint8_t type = data[pos + 3];
    const uint8_t* bytes = data + pos + 4;
    const size_t present = std::min<size_t>(length, count - pos - 4);
    // An address record missing its value bytes counts them as 0.
    const uint16_t value =
        static_cast<uint16_t>((present > 0 ? bytes[0] << 8 : 0) | (present > 1 ? bytes[1] : 0));
    uint32_t address = 0;
    if (addressing_.Apply(address16, type, value, &address)) {
      for (size_t i = 0; i < present; ++i) {
        const uint32_t at = address + static_cast<uint32_t>(i);
        if (!flash_.Store(at, bytes[i])) continue;
        ++*stored;
        if (corrupt_next_store_) {
          // A bit that did not take: the flash now differs from the image.
          // Should the chosen frame store nothing inside the window, the
          // next byte that does land there takes the fault instead.
          flash_.Flip(at, 0x20);
          corrupt_next_store_ = false;
        }
      }
    }
    pos += 4 + size_t{length} + 1;
  }
}

}  // namespace halvor
