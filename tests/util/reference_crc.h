#pragma once
// An independent checksum for tests that check the program's own.
#include <cstdint>
#include <vector>

namespace halvor::test {

// CRC-16/XMODEM a bit at a time, written from the definition rather than
// taken from the program.
inline uint16_t ReferenceCrc(const std::vector<uint8_t>& bytes) {
  uint16_t crc = 0;
  for (uint8_t b : bytes) {
    crc ^= static_cast<uint16_t>(b << 8);
    for (int i = 0; i < 8; ++i) {
      crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
  }
  return crc;
}

}  // namespace halvor::test
