#pragma once
#include <cstddef>
#include <cstdint>

namespace halvor {

// One frame as the engine wrote or decoded it. `body` is the frame without
// its framing and stuffing: the command code, its data and the CRC, low byte
// first. It is valid only during the call.
struct FrameSeen {
  enum class Direction { Send, Receive };
  Direction direction = Direction::Send;
  const uint8_t* body = nullptr;
  size_t length = 0;
  // Sent: the same request again, after no reply came in time.
  bool resend = false;
  // Received: a whole frame with a good CRC that the engine did not take as
  // the answer to the request in flight (another code, a request already
  // answered or given up, a reply too short), so the request went on as if
  // it had not come.
  bool dropped = false;
};

// Watches the frames of one engine, for a trace of the wire. Called on the
// thread that steps the engine (its worker), outside the engine's lock, once
// a frame has been written to the link and once one has been decoded.
class IFrameObserver {
 public:
  virtual ~IFrameObserver() = default;
  virtual void OnFrame(const FrameSeen& frame) = 0;
};

}  // namespace halvor
