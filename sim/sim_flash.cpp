/*
 * Keeps the simulated program flash as one byte vector covering the window, erased to 0xFF, and
 * answers writes, bit flips and CRCs by address. Store and Flip turn an address into an offset by
 * subtracting kStart. Crc splits its range into the 0xFF run before the window, the stored bytes
 * inside it, and the 0xFF run after.
 */
#include "sim/sim_flash.h"

#include <algorithm>

#include "common/crc16.h"

namespace halvor {
CSimFlash::CSimFlash() : bytes_(kSize, 0xFF) {}

void CSimFlash::Erase() { std::fill(bytes_.begin(), bytes_.end(), 0xFF); }

void CSimFlash::Load(const std::vector<uint8_t>& bytes) {
  std::copy_n(bytes.begin(), std::min(bytes.size(), bytes_.size()), bytes_.begin());
}

bool CSimFlash::Store(uint32_t address, uint8_t value) {
  uint32_t offset = address - kStart;  // wraps far out of range below the window
  if (offset >= kSize) return false;
  bytes_[offset] = value;
  return true;
}

void CSimFlash::Flip(uint32_t address, uint8_t mask) {
  uint32_t offset = address - kStart;
  if (offset < kSize) bytes_[offset] ^= mask;
}

uint16_t CSimFlash::Crc(uint32_t start, uint32_t length) const {
  // In 64 bits the range cannot wrap: addresses past 0xFFFFFFFF are simply
  // outside the window.
  const uint64_t begin = start;
  const uint64_t end = begin + length;
  const uint64_t window_begin = kStart;
  const uint64_t window_end = window_begin + kSize;
  const uint64_t inside_begin = std::clamp(begin, window_begin, window_end);
  const uint64_t inside_end = std::clamp(end, window_begin, window_end);
  uint16_t crc = 0;
  // Range wholly outside the window, e.g. start 0 and length 16: all 16 bytes count as 0xFF.
  if (inside_begin >= inside_end) return Crc16UpdateFill(crc, 0xFF, length);
  crc = Crc16UpdateFill(crc, 0xFF, inside_begin - begin);
  crc = Crc16Update(crc, bytes_.data() + (inside_begin - window_begin), inside_end - inside_begin);
  return Crc16UpdateFill(crc, 0xFF, end - inside_end);
}

}  // namespace halvor
