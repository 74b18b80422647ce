/*
 * Checks the frame encoder and FrameDecoder against each other: FrameBody appends a CRC to a
 * payload, and EncodeFrame wraps that body in SOH and EOT with DLE before every control byte
 * inside. The decoder is fed bytes in chunks and keeps its escape state and write index between
 * calls; ready() reports a frame whose CRC matched, and buffer() with payload_length() give its
 * payload. The index wraps at kWrapIndex instead of overrunning, which sets the longest body and
 * what survives long runs of noise.
 */
#include "protocol/frame.h"

#include <gtest/gtest.h>

#include "util/bytes.h"

namespace halvor {
namespace {

using test::Bytes;

// Decodes all the bytes in one call; an empty result means no frame became ready, which also
// covers a rejected one.
Bytes Feed(FrameDecoder& d, const Bytes& bytes) {
  d.Decode(bytes.data(), bytes.size());
  if (!d.ready()) return {};
  return Bytes(d.buffer(), d.buffer() + d.payload_length());
}

TEST(Encode, KnownFrames) {
  // The body is the payload and its CRC-16/XMODEM, low byte first.
  EXPECT_EQ(FrameBody({0x01}), (Bytes{0x01, 0x21, 0x10}));
  EXPECT_EQ(FrameBody({0x04, 0x12}), (Bytes{0x04, 0x12, 0xB7, 0xFE}));
  // Here both the payload byte and one CRC byte equal control bytes, so each is preceded by DLE;
  // the other frames need no escapes.
  EXPECT_EQ(EncodeFrame({0x01}), (Bytes{0x01, 0x10, 0x01, 0x21, 0x10, 0x10, 0x04}));
  EXPECT_EQ(EncodeFrame({0x02}), (Bytes{0x01, 0x02, 0x42, 0x20, 0x04}));
  EXPECT_EQ(EncodeFrame({0x05}), (Bytes{0x01, 0x05, 0xA5, 0x50, 0x04}));
}

TEST(Encode, StuffsEveryControlByteAndRefusesWhatDoesNotFit) {
  Bytes body = {0x01, 0x04, 0x10, 0x00, 0xFF};
  uint8_t out[16];
  // Five body bytes of which three are control bytes, each doubled, plus SOH and EOT: 5 + 3 + 2 =
  // 10, and a buffer one byte short gets nothing written.
  ASSERT_EQ(EncodedSize(body.data(), body.size()), 10u);
  EXPECT_EQ(Encode(body.data(), body.size(), out, 9), 0u);
  ASSERT_EQ(Encode(body.data(), body.size(), out, 10), 10u);
  EXPECT_EQ(test::Of(out, 10), (Bytes{0x01, 0x10, 0x01, 0x10, 0x04, 0x10, 0x10, 0x00, 0xFF, 0x04}));
}

TEST(Decode, RoundTripsEveryByteValue) {
  Bytes payload;
  // 250 payload bytes plus two CRC bytes make a body of 252, the longest the decoder accepts.
  for (int i = 0; i < 250; ++i) payload.push_back(static_cast<uint8_t>(i));
  FrameDecoder d;
  EXPECT_EQ(Feed(d, EncodeFrame(payload)), payload);
}

TEST(Decode, SplitAcrossReads_SameAsWholeAtEverySplitPoint) {
  Bytes payload = {0x04, 0x10, 0x01, 0x04, 0x33};  // stuffed bytes inside
  Bytes wire = EncodeFrame(payload);
  // Cuts of 0 and wire.size() feed one empty chunk, so the whole-frame case is covered too.
  for (size_t cut = 0; cut <= wire.size(); ++cut) {
    FrameDecoder d;
    d.Decode(wire.data(), cut);
    d.Decode(wire.data() + cut, wire.size() - cut);
    ASSERT_TRUE(d.ready()) << "cut at " << cut;
    EXPECT_EQ(test::Of(d.buffer(), d.payload_length()), payload) << "cut at " << cut;
  }
}

TEST(Decode, EscapeAtChunkEndMakesNextByteData) {
  for (uint8_t next : {SOH, EOT, DLE, uint8_t{0x42}}) {
    FrameDecoder d;
    // The chunk ends on DLE, so the escape must carry over into the next Decode call; index 2 then
    // counts 0x07 and the escaped byte.
    Bytes first = {SOH, 0x07, DLE};
    d.Decode(first.data(), first.size());
    EXPECT_TRUE(d.escape_pending());
    d.Decode(&next, 1);
    EXPECT_FALSE(d.escape_pending());
    ASSERT_EQ(d.index(), 2);
    EXPECT_EQ(d.buffer()[1], next);
  }
}

TEST(Decode, BadCrcChangesNothingAndNextFrameDecodes) {
  FrameDecoder d;
  Bytes bad = EncodeFrame({0x04, 0x12, 0x34});
  // Flips one bit of a CRC byte; the five stored bytes are the three payload and two CRC bytes.
  bad[bad.size() - 2] ^= 0x01;
  EXPECT_EQ(Feed(d, bad), Bytes{});
  EXPECT_FALSE(d.ready());
  EXPECT_EQ(d.index(), 5);  // stored bytes stay until the next SOH
  EXPECT_EQ(Feed(d, EncodeFrame({0x04, 0x12, 0x34})), (Bytes{0x04, 0x12, 0x34}));
}

TEST(Decode, EmptyPayloadNeverReady) {
  FrameDecoder d;
  // A body of only two bytes leaves no payload, and an empty body between SOH and EOT none either;
  // neither is reported as a frame.
  Bytes empty = {SOH, 0x00, 0x00, EOT};
  EXPECT_EQ(Feed(d, empty), Bytes{});
  Bytes lone = {SOH, EOT, SOH, 0x00, EOT};
  EXPECT_EQ(Feed(d, lone), Bytes{});
}

TEST(Decode, LongestBodyIs252Bytes) {
  Bytes p250(250, 0x55), p251(251, 0x55);
  FrameDecoder a, b;
  EXPECT_EQ(Feed(a, EncodeFrame(p250)), p250);
  // 251 payload bytes make a body of 253, which reaches the wrap, so the frame is lost.
  EXPECT_EQ(Feed(b, EncodeFrame(p251)), Bytes{});  // body of 253 wraps
}

TEST(Decode, WrapKeepsOnlyBytesSinceTheWrap) {
  // 253 junk bytes fill the buffer; the index wraps, and a whole frame body
  // that follows without its own SOH completes from the buffer's start.
  Bytes junk(253, 0x55);
  Bytes body = FrameBody({0x02});
  FrameDecoder d;
  Bytes stream = {SOH};
  stream.insert(stream.end(), junk.begin(), junk.end());
  stream.insert(stream.end(), body.begin(), body.end());
  stream.push_back(EOT);
  EXPECT_EQ(Feed(d, stream), Bytes{0x02});
}

TEST(Decode, BytesAfterReadyFrameAreDropped) {
  Bytes stream = EncodeFrame({0x02});
  Bytes second = EncodeFrame({0x03});
  stream.insert(stream.end(), second.begin(), second.end());
  FrameDecoder d;
  EXPECT_EQ(Feed(d, stream), Bytes{0x02});
  // After ClearReady, an empty Decode with a null pointer must not bring back the dropped second
  // frame.
  d.ClearReady();
  // The second frame was never seen: feeding nothing completes nothing.
  d.Decode(nullptr, 0);
  EXPECT_FALSE(d.ready());
}

TEST(Decode, LeadingNoiseIsDiscardedBySoh) {
  // Bytes before the first SOH are not stored; SOH restarts the frame.
  Bytes stream = {0xAA, 0xBB, 0x99};
  Bytes frame = EncodeFrame({0x01, 0x02, 0x03});
  stream.insert(stream.end(), frame.begin(), frame.end());
  FrameDecoder d;
  EXPECT_EQ(Feed(d, stream), (Bytes{0x01, 0x02, 0x03}));
}

TEST(Decode, ArbitraryNoiseNeverOverrunsTheBuffer) {
  // Long runs without SOH or EOT wrap rather than overflow.
  FrameDecoder d;
  // A fixed seed gives the same noise on every run; the byte comes from the state's upper bits,
  // and the loop stops early if the noise happens to form a frame.
  uint32_t x = 12345;
  for (int i = 0; i < 100000 && !d.ready(); ++i) {
    x = x * 1103515245u + 12345u;
    uint8_t b = static_cast<uint8_t>(x >> 16);
    d.Decode(&b, 1);
    ASSERT_LE(d.index(), FrameDecoder::kWrapIndex);
  }
}

}  // namespace
}  // namespace halvor
