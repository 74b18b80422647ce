#include "sim/sim_receiver.h"

#include "common/crc16.h"
#include "protocol/frame.h"

namespace halvor {

void CSimFrameReceiver::Reset() {
  index_ = 0;
  in_frame_ = false;
  overflow_ = false;
  escape_ = false;
}

CSimFrameReceiver::Result CSimFrameReceiver::Feed(uint8_t b) {
  if (!in_frame_) {
    if (b == SOH) {
      in_frame_ = true;
      overflow_ = false;
      index_ = 0;
      escape_ = false;
    }
    return Result::None;
  }
  if (!escape_) {
    switch (b) {
      case SOH:  // a new frame starts over whatever came before
        index_ = 0;
        overflow_ = false;
        return Result::None;
      case DLE:
        escape_ = true;
        return Result::None;
      case EOT: {
        in_frame_ = false;
        if (overflow_ || index_ < 3) return Result::BadFrame;  // needs a code byte and the CRC
        uint16_t got = static_cast<uint16_t>(buffer_[index_ - 2] | (buffer_[index_ - 1] << 8));
        return Crc16(buffer_, index_ - 2) == got ? Result::Frame : Result::BadFrame;
      }
      default:
        break;
    }
  }
  escape_ = false;
  if (index_ == kCapacity) {
    // Longer than any request: its bytes are dropped, but escapes are still
    // followed, so an escaped SOH in its remainder cannot start a frame.
    overflow_ = true;
    return Result::None;
  }
  buffer_[index_++] = b;
  return Result::None;
}

}  // namespace halvor
