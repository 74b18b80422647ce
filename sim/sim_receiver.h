#pragma once
#include <cstddef>
#include <cstdint>

namespace halvor {

// The device's side of the frame format: reassembles request frames from the
// byte stream of output reports. Its buffer takes the longest frame the host
// sends (1000 bytes on the wire) with room to spare. Between frames it waits
// for SOH and ignores everything else, which is how the 0xFF padding after a
// frame's EOT goes unnoticed.
class CSimFrameReceiver {
 public:
  static constexpr size_t kCapacity = 1024;  // unstuffed body bytes

  enum class Result { None, Frame, BadFrame };

  // Takes one byte. On Frame, payload()/payload_length() hold the request
  // until the next byte is fed.
  Result Feed(uint8_t b);
  void Reset();

  const uint8_t* payload() const { return buffer_; }
  size_t payload_length() const { return index_ >= 2 ? index_ - 2 : 0; }

 private:
  uint8_t buffer_[kCapacity] = {};
  size_t index_ = 0;
  bool in_frame_ = false;
  bool overflow_ = false;  // too long: bytes are dropped until the frame ends
  bool escape_ = false;
};

}  // namespace halvor
