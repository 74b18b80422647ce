#include "common/crc16.h"

#include <array>

namespace halvor {
namespace {

// Entry i is the register after shifting nibble i through the polynomial.
constexpr uint16_t kNibbleTable[16] = {0x0000, 0x1021, 0x2042, 0x3063, 0x4084, 0x50A5,
                                       0x60C6, 0x70E7, 0x8108, 0x9129, 0xA14A, 0xB16B,
                                       0xC18C, 0xD1AD, 0xE1CE, 0xF1EF};

// One byte, a nibble at a time: the definition every faster form below is
// derived from.
constexpr uint16_t Step(uint16_t c, uint8_t b) {
  c = static_cast<uint16_t>((c << 4) ^ kNibbleTable[((b >> 4) ^ (c >> 12)) & 0x0F]);
  c = static_cast<uint16_t>((c << 4) ^ kNibbleTable[(b ^ (c >> 12)) & 0x0F]);
  return c;
}

// Slicing by eight: table k holds the register after byte b followed by k
// zero bytes, so eight bytes take eight lookups and no dependency between
// them; the CRC is linear, so their XOR is the register after all eight.
// A byte at a time the nibble form costs a dozen dependent operations, which
// made the 5 MiB verification checksum the largest single cost of an image.
constexpr int kSlices = 8;
using SliceTables = std::array<std::array<uint16_t, 256>, kSlices>;

constexpr SliceTables MakeSliceTables() {
  SliceTables t{};
  for (int b = 0; b < 256; ++b) t[0][b] = Step(0, static_cast<uint8_t>(b));
  for (int k = 1; k < kSlices; ++k) {
    for (int b = 0; b < 256; ++b) {
      const uint16_t prev = t[k - 1][b];
      t[k][b] = static_cast<uint16_t>((prev << 8) ^ t[0][prev >> 8]);
    }
  }
  return t;
}

constexpr SliceTables kSlice = MakeSliceTables();

inline uint16_t ByteStep(uint16_t c, uint8_t b) {
  return static_cast<uint16_t>((c << 8) ^ kSlice[0][(c >> 8) ^ b]);
}

}  // namespace

uint16_t Crc16Update(uint16_t crc, const uint8_t* bytes, size_t count) {
  while (count >= kSlices) {
    const uint8_t* p = bytes;
    crc = static_cast<uint16_t>(kSlice[7][p[0] ^ (crc >> 8)] ^ kSlice[6][p[1] ^ (crc & 0xFF)] ^
                                kSlice[5][p[2]] ^ kSlice[4][p[3]] ^ kSlice[3][p[4]] ^
                                kSlice[2][p[5]] ^ kSlice[1][p[6]] ^ kSlice[0][p[7]]);
    bytes += kSlices;
    count -= kSlices;
  }
  for (size_t i = 0; i < count; ++i) crc = ByteStep(crc, bytes[i]);
  return crc;
}

namespace {

// One CRC step over a fixed byte is an affine map of the 16-bit register over
// GF(2): r -> L(r) ^ k. Such maps compose, so a run of n equal bytes takes
// log2(n) squarings instead of n steps.
struct AffineMap {
  uint16_t column[16];  // L applied to bit i
  uint16_t constant;

  uint16_t Linear(uint16_t r) const {
    uint16_t out = 0;
    for (int i = 0; i < 16; ++i) {
      if ((r >> i) & 1) out ^= column[i];
    }
    return out;
  }
  uint16_t Apply(uint16_t r) const { return static_cast<uint16_t>(Linear(r) ^ constant); }

  // This map, then `next`.
  AffineMap Then(const AffineMap& next) const {
    AffineMap out;
    for (int i = 0; i < 16; ++i) out.column[i] = next.Linear(column[i]);
    out.constant = next.Apply(constant);
    return out;
  }

  static AffineMap ForByte(uint8_t value) {
    AffineMap m;
    m.constant = ByteStep(0, value);
    for (int i = 0; i < 16; ++i)
      m.column[i] =
          static_cast<uint16_t>(ByteStep(static_cast<uint16_t>(1u << i), value) ^ m.constant);
    return m;
  }
};

// The maps of 1, 2, 4, ... erased bytes: runs of 0xFF are what almost every
// fill is, so their squarings are done once.
struct ErasedPowers {
  AffineMap power[64];
  ErasedPowers() {
    power[0] = AffineMap::ForByte(0xFF);
    for (int k = 1; k < 64; ++k) power[k] = power[k - 1].Then(power[k - 1]);
  }
};

}  // namespace

uint16_t Crc16UpdateFill(uint16_t crc, uint8_t value, uint64_t count) {
  if (count <= 32) {
    for (uint64_t i = 0; i < count; ++i) crc = ByteStep(crc, value);
    return crc;
  }
  if (value == 0xFF) {
    static const ErasedPowers erased;
    for (int k = 0; count != 0; ++k, count >>= 1) {
      if (count & 1) crc = erased.power[k].Apply(crc);
    }
    return crc;
  }
  AffineMap power = AffineMap::ForByte(value);
  while (count != 0) {
    if (count & 1) crc = power.Apply(crc);
    count >>= 1;
    if (count != 0) power = power.Then(power);
  }
  return crc;
}

uint16_t Crc16(const uint8_t* bytes, size_t count) { return Crc16Update(0, bytes, count); }

}  // namespace halvor
