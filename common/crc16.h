#pragma once
#include <cstddef>
#include <cstdint>

namespace halvor {

// CRC-16/XMODEM (poly 0x1021, init 0, no reflection, no final XOR), defined
// by the nibble table and computed eight bytes at a time with tables derived
// from it. Used for the frame checksum and for the verification
// checksum over the flash image; the device computes the same.
uint16_t Crc16(const uint8_t* bytes, size_t count);

// Continues a CRC over further bytes, so a checksum can be computed piecewise.
uint16_t Crc16Update(uint16_t crc, const uint8_t* bytes, size_t count);

// Continues a CRC over `count` bytes all equal to `value` (erased flash is
// 0xFF). Takes logarithmic time, so a range stretched over gigabytes of
// addresses outside the flash costs nothing.
uint16_t Crc16UpdateFill(uint16_t crc, uint8_t value, uint64_t count);

}  // namespace halvor
