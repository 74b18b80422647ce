#pragma once
#include <cstddef>
#include <cstdint>

namespace halvor {

// Intel HEX record types: a record's fourth byte. The device knows 00 to 05.
enum RecordType : uint8_t {
  kRecordData = 0x00,
  kRecordEndOfFile = 0x01,
  kRecordSegmentBase = 0x02,
  kRecordStartSegment = 0x03,
  kRecordLinearBase = 0x04,
  kRecordStartLinear = 0x05,
};
inline constexpr uint8_t kRecordTypeLast = kRecordStartLinear;
// Bytes of a record besides its data: count, address (two), type, checksum.
inline constexpr size_t kRecordOverhead = 5;

// Data bytes a well-formed record of each type 01-05 carries; a data record
// carries any number. Only for a type up to kRecordTypeLast.
constexpr uint8_t RecordTypeLength(uint8_t type) {
  constexpr uint8_t kLength[] = {0, 0, 2, 4, 2, 4};
  return kLength[type];
}

// A known type, and the data bytes that type carries.
constexpr bool RecordTypeAndLengthAgree(uint8_t type, size_t count) {
  return type <= kRecordTypeLast && (type == kRecordData || count == RecordTypeLength(type));
}

// 02 and 04 set the base that the next data records' addresses add to.
constexpr bool SetsAddressBase(uint8_t type) {
  return type == kRecordSegmentBase || type == kRecordLinearBase;
}

// Whether a record of `type` opens the next program batch rather than join
// one that already holds data. The device keeps the address base that 02 and
// 04 records set from one frame to the next, so a batch sent again (its reply
// was lost) meets the base its own first send left behind: its data records
// must not depend on the base they had before it.
constexpr bool OpensNextBatch(bool batchHoldsData, uint8_t type) {
  return batchHoldsData && SetsAddressBase(type);
}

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
      case kRecordData:
        *address = (address16 + segment_base_ + linear_base_) | 0x80000000u;
        return true;
      case kRecordSegmentBase:
        segment_base_ = static_cast<uint32_t>(value) << 8;
        linear_base_ = 0;
        return false;
      case kRecordLinearBase:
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
