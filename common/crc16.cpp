#include "common/crc16.h"

namespace halvor {
namespace {

// Entry i is the register after shifting nibble i through the polynomial.
constexpr uint16_t kTable[16] = {0x0000, 0x1021, 0x2042, 0x3063, 0x4084, 0x50A5,
                                 0x60C6, 0x70E7, 0x8108, 0x9129, 0xA14A, 0xB16B,
                                 0xC18C, 0xD1AD, 0xE1CE, 0xF1EF};

inline uint16_t Step(uint16_t c, uint8_t b) {
  c = static_cast<uint16_t>((c << 4) ^ kTable[((b >> 4) ^ (c >> 12)) & 0x0F]);
  c = static_cast<uint16_t>((c << 4) ^ kTable[(b ^ (c >> 12)) & 0x0F]);
  return c;
}

}  // namespace

uint16_t Crc16Update(uint16_t crc, const uint8_t* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) crc = Step(crc, bytes[i]);
  return crc;
}

uint16_t Crc16UpdateFill(uint16_t crc, uint8_t value, size_t count) {
  for (size_t i = 0; i < count; ++i) crc = Step(crc, value);
  return crc;
}

uint16_t Crc16(const uint8_t* bytes, size_t count) { return Crc16Update(0, bytes, count); }

}  // namespace halvor
