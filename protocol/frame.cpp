/*
 * Builds the frames that go on the wire and decodes them back: AppendCrc and FrameBody add the
 * CRC, Encode stuffs and frames a body, and FrameDecoder reassembles one payload at a time from
 * received chunks, keeping only a frame whose CRC matches.
 */
#include "protocol/frame.h"

#include "common/crc16.h"

namespace halvor {

size_t AppendCrc(uint8_t* payload, size_t count) {
  const uint16_t crc = Crc16(payload, count);
  payload[count] = static_cast<uint8_t>(crc);
  payload[count + 1] = static_cast<uint8_t>(crc >> 8);
  return count + 2;
}

std::vector<uint8_t> FrameBody(const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> body(payload);
  body.resize(payload.size() + 2);
  AppendCrc(body.data(), payload.size());
  return body;
}

size_t EncodedSize(const uint8_t* body, size_t count) {
  // Two bytes for SOH and EOT, plus one DLE per control byte: a body {0x03, 0x10} needs 5.
  size_t n = 2 + count;
  for (size_t i = 0; i < count; ++i) n += NeedsEscape(body[i]) ? 1 : 0;
  return n;
}

size_t Encode(const uint8_t* body, size_t count, uint8_t* out, size_t capacity) {
  if (EncodedSize(body, count) > capacity) return 0;
  size_t n = 0;
  out[n++] = SOH;
  for (size_t i = 0; i < count; ++i) {
    if (NeedsEscape(body[i])) out[n++] = DLE;
    out[n++] = body[i];
  }
  out[n++] = EOT;
  return n;
}

std::vector<uint8_t> Encode(const std::vector<uint8_t>& body) {
  std::vector<uint8_t> wire(EncodedSize(body.data(), body.size()));
  // The buffer is sized by EncodedSize, so this write is never refused.
  Encode(body.data(), body.size(), wire.data(), wire.size());
  return wire;
}

std::vector<uint8_t> EncodeFrame(const std::vector<uint8_t>& payload) {
  return Encode(FrameBody(payload));
}

void FrameDecoder::Store(uint8_t b) {
  // The wrap check runs before every byte, so the index never passes 253
  // and buffer_[index_] is always in bounds.
  buffer_[index_++] = b;
  escape_ = false;
}

void FrameDecoder::Decode(const uint8_t* bytes, size_t count) {
  // Once a frame is ready, the remaining bytes of this chunk are not consumed until ClearReady.
  for (size_t i = 0; i < count && !ready_; ++i) {
    uint8_t b = bytes[i];
    if (index_ >= kWrapIndex) index_ = 0;
    if (escape_) {
      Store(b);
      continue;
    }
    switch (b) {
      case SOH:
        index_ = 0;
        break;
      case EOT:
        if (index_ >= 2) {
          // The last two stored bytes are the CRC, low byte first: 0x34 then 0x12 gives 0x1234.
          uint16_t got = static_cast<uint16_t>(buffer_[index_ - 2] | (buffer_[index_ - 1] << 8));
          // A body of only a CRC is never taken as a frame.
          if (index_ > 2 && Crc16(buffer_, index_ - 2u) == got) ready_ = true;
        }
        break;
      case DLE:
        escape_ = true;
        break;
      default:
        Store(b);
        break;
    }
  }
}

}  // namespace halvor
