// Feeds a byte stream to the frame decoder in chunks of varying size, as
// input reports would bring it, and checks every frame the decoder completes.
#include <algorithm>
#include <cstring>

#include "common/crc16.h"
#include "fuzz_support.h"
#include "protocol/frame.h"

namespace {

using halvor::FrameDecoder;

// Chunk sizes for one input, drawn from its first two bytes, so that escapes,
// frame starts and frame ends fall on chunk edges in every combination while
// the rest of the input stays a plain byte stream for the mutator.
class CChunker {
 public:
  explicit CChunker(uint16_t seed) : state_(0x9E3779B9u ^ seed), mode_(seed & 3) {}

  size_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    switch (mode_) {
      case 0:
        return 1;
      case 1:
        return 64;  // one input report's data
      case 2:
        return state_ % 9;  // 0 included: an empty read
      default:
        return state_ % 300;
    }
  }

 private:
  uint32_t state_;
  uint16_t mode_;
};

void CheckFrame(const FrameDecoder& decoder) {
  const uint16_t index = decoder.index();
  FUZZ_CHECK(index <= FrameDecoder::kWrapIndex);
  const size_t payload = decoder.payload_length();
  FUZZ_CHECK(payload >= 1);
  FUZZ_CHECK(payload + 2 == index);

  const uint8_t* body = decoder.buffer();
  const uint16_t crc = halvor::Crc16(body, payload);
  FUZZ_CHECK(body[payload] == static_cast<uint8_t>(crc));
  FUZZ_CHECK(body[payload + 1] == static_cast<uint8_t>(crc >> 8));

  // What was decoded, sent again as one chunk, decodes to the same body.
  uint8_t wire[2 + 2 * FrameDecoder::kBufferSize];
  const size_t n = halvor::Encode(body, index, wire, sizeof wire);
  FUZZ_CHECK(n != 0 && n == halvor::EncodedSize(body, index));
  FrameDecoder again;
  again.Decode(wire, n);
  FUZZ_CHECK(again.ready());
  FUZZ_CHECK(again.index() == index);
  FUZZ_CHECK(std::memcmp(again.buffer(), body, index) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  CChunker chunks(static_cast<uint16_t>(data[0] | data[1] << 8));
  data += 2;
  size -= 2;

  FrameDecoder decoder;
  while (size > 0) {
    const size_t n = std::min(size, chunks.Next());
    decoder.Decode(data, n);
    data += n;
    size -= n;
    FUZZ_CHECK(decoder.index() <= FrameDecoder::kWrapIndex);
    if (decoder.ready()) {
      CheckFrame(decoder);
      decoder.ClearReady();
    }
  }
  return 0;
}
