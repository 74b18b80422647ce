#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace halvor {

// Control bytes of the frame format: SOH body EOT, with DLE escaping any body
// byte that equals one of the three.
inline constexpr uint8_t SOH = 0x01;
inline constexpr uint8_t EOT = 0x04;
inline constexpr uint8_t DLE = 0x10;

inline bool NeedsEscape(uint8_t b) { return b == SOH || b == EOT || b == DLE; }

// A frame carries a payload (a command code and its data) as its body: the
// payload followed by its CRC-16, low byte first. On the wire the body is
// stuffed and framed: SOH, the body with DLE before every control byte, EOT.
// These are the only places that build either; the engine, the simulated
// device, the tests and the tools all use them.

// Turns the `count` payload bytes at `payload` into a body by writing their
// CRC right after them; `payload` must have room for two more bytes.
// Returns the body's length, count + 2.
size_t AppendCrc(uint8_t* payload, size_t count);
std::vector<uint8_t> FrameBody(const std::vector<uint8_t>& payload);

// Wire size of a body once stuffed and framed.
size_t EncodedSize(const uint8_t* body, size_t count);

// Writes SOH, the stuffed body, EOT into `out`. Returns the number of bytes
// written, or 0 (and writes nothing) when they would not fit in `capacity`.
size_t Encode(const uint8_t* body, size_t count, uint8_t* out, size_t capacity);
std::vector<uint8_t> Encode(const std::vector<uint8_t>& body);

// The whole frame on the wire for a payload: Encode(FrameBody(payload)).
std::vector<uint8_t> EncodeFrame(const std::vector<uint8_t>& payload);

// Receive side: turns a stream of bytes, in chunks of any size, back into one
// payload at a time. The layout and rules are those the device uses, so
// garbled input can only ever produce "no frame", never an access outside
// the buffer.
class FrameDecoder {
 public:
  static constexpr size_t kBufferSize = 256;
  // Bodies longer than this wrap the index back to the buffer's start.
  static constexpr uint16_t kWrapIndex = 253;

  void Decode(const uint8_t* bytes, size_t count);

  bool ready() const { return ready_; }
  void ClearReady() { ready_ = false; }
  // While ready: buffer()[0] is the code, then the data, then the two CRC bytes.
  const uint8_t* buffer() const { return buffer_; }
  uint16_t index() const { return index_; }
  bool escape_pending() const { return escape_; }
  // Payload length of the ready frame (code + data, without the CRC).
  size_t payload_length() const { return index_ >= 2 ? index_ - 2u : 0u; }

 private:
  void Store(uint8_t b);

  uint8_t buffer_[kBufferSize] = {};
  uint16_t index_ = 0;
  bool ready_ = false;
  bool escape_ = false;
};

}  // namespace halvor
