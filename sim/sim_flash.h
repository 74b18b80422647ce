#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace halvor {

// The simulated device's program flash: the window 0x9D000000..0x9D4FFFFF.
class CSimFlash {
 public:
  static constexpr uint32_t kStart = 0x9D000000;
  static constexpr uint32_t kSize = 0x500000;

  CSimFlash();

  void Erase();
  // The window as `bytes` gives it, from its start; bytes past the window
  // are left out, and what they do not reach stays as it was.
  void Load(const std::vector<uint8_t>& bytes);
  // Stores `value` when `address` lies in the window; returns whether it did.
  bool Store(uint32_t address, uint8_t value);
  // XORs the byte at `address` (in the window) with `mask`.
  void Flip(uint32_t address, uint8_t mask);
  // CRC-16 over [start, start + length): flash bytes inside the window, 0xFF
  // for every other address, also past 0xFFFFFFFF. Never walks the 0xFF
  // stretches byte by byte, so any 32-bit length answers at once.
  uint16_t Crc(uint32_t start, uint32_t length) const;

  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace halvor
