#include "sim/sim_flash.h"

#include <algorithm>

#include "common/crc16.h"

namespace halvor {
namespace {

// One CRC step over a fixed byte is an affine map of the 16-bit register
// over GF(2): r -> L(r) ^ k. Such maps compose and square, so a run of n
// equal bytes takes log2(n) squarings instead of n steps.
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
};

AffineMap StepMap(uint8_t value) {
  AffineMap m;
  m.constant = Crc16UpdateFill(0, value, 1);
  for (int i = 0; i < 16; ++i) {
    m.column[i] = static_cast<uint16_t>(Crc16UpdateFill(static_cast<uint16_t>(1u << i), value, 1) ^
                                        m.constant);
  }
  return m;
}

}  // namespace

uint16_t Crc16FillFast(uint16_t crc, uint8_t value, uint64_t count) {
  AffineMap power = StepMap(value);
  while (count != 0) {
    if (count & 1) crc = power.Apply(crc);
    count >>= 1;
    if (count != 0) power = power.Then(power);
  }
  return crc;
}

CSimFlash::CSimFlash() : bytes_(kSize, 0xFF) {}

void CSimFlash::Erase() { std::fill(bytes_.begin(), bytes_.end(), 0xFF); }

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
  if (inside_begin >= inside_end) return Crc16FillFast(crc, 0xFF, length);
  crc = Crc16FillFast(crc, 0xFF, inside_begin - begin);
  crc = Crc16Update(crc, bytes_.data() + (inside_begin - window_begin), inside_end - inside_begin);
  return Crc16FillFast(crc, 0xFF, end - inside_end);
}

}  // namespace halvor
