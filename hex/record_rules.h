#pragma once
#include <cstdint>

namespace halvor {

// How a run of Intel HEX records maps to target addresses. Both the host's
// flash image and the simulated device place records with these rules, so the
// two agree byte for byte. The rules are the device's own: a type-02 value is
// shifted by 8 (not multiplied by 16), every address gets bit 31 set, and any
// record type other than 00, 02 and 04 resets both bases.
class CRecordAddressing {
 public:
  void Reset() { segment_base_ = linear_base_ = 0; }

  // `address16` is the record's address field, `type` its type byte and
  // `value` its first two data bytes as a big-endian number (used by 02/04).
  // Returns true for a data record and sets `*address` to where its first
  // byte goes.
  bool Apply(uint16_t address16, uint8_t type, uint16_t value, uint32_t* address) {
    switch (type) {
      case 0x00:
        *address = (address16 + segment_base_ + linear_base_) | 0x80000000u;
        return true;
      case 0x02:
        segment_base_ = static_cast<uint32_t>(value) << 8;
        linear_base_ = 0;
        return false;
      case 0x04:
        linear_base_ = static_cast<uint32_t>(value) << 16;
        segment_base_ = 0;
        return false;
      default:
        Reset();
        return false;
    }
  }

 private:
  uint32_t segment_base_ = 0;
  uint32_t linear_base_ = 0;
};

}  // namespace halvor
