#include "hex/record_packer.h"

#include <algorithm>
#include <cstring>

#include "hex/record_rules.h"

namespace halvor {
namespace {

constexpr uint32_t kBlock = 0x10000;  // 64 KiB

bool WellFormed(const uint8_t* r, size_t n) {
  if (n < 5 || r[0] != n - 5) return false;
  uint8_t sum = 0;
  for (size_t i = 0; i < n; ++i) sum = static_cast<uint8_t>(sum + r[i]);
  if (sum != 0) return false;
  return RecordTypeAndLengthAgree(r[3], r[0]);
}

uint16_t AddressField(const uint8_t* r) { return static_cast<uint16_t>(r[1] << 8 | r[2]); }

}  // namespace

bool RecordsPackable(const CHexSnapshot& snapshot) {
  CRecordReader reader(snapshot.Text());
  uint8_t record[kRecordBytesMax];
  while (!reader.AtEnd()) {
    uint16_t count = 0;
    if (!reader.Read(record, kRecordLineMax, &count) || count == 0) continue;
    if (!WellFormed(record, count)) return false;
  }
  return true;
}

void CRecordPacker::Reset() {
  run_size_ = 0;
  held_size_ = 0;
  base_ = 0;
  offered_data_ = 0;
  offered_held_ = false;
}

// A data record joins the run when it starts where the run ends, under the
// same base, and the run with it stays inside one 64 KiB block both of its
// address field and of where it lands. (Reading stops at any other record,
// so a record read while the run is open has the run's base.)
bool CRecordPacker::Joins(const uint8_t* record, size_t length) const {
  const size_t data = length - 5;
  if (record[3] != kRecordData || data == 0) return false;
  const uint32_t field = AddressField(record);
  if (run_size_ == 0) {
    return field + data <= kBlock &&
           (field + base_) / kBlock == (field + base_ + data - 1) / kBlock;
  }
  const uint32_t end = run_offset_ + static_cast<uint32_t>(run_size_);
  return field == end && end + data <= kBlock &&
         run_address_ / kBlock == (run_address_ + run_size_ + data - 1) / kBlock;
}

void CRecordPacker::Fill(CHexSource& source) {
  // A data record held while a run was open may start the next run.
  if (run_size_ == 0 && held_size_ > 0 && Joins(held_, held_size_)) {
    run_offset_ = AddressField(held_);
    run_address_ = run_offset_ + base_;
    run_size_ = held_size_ - 5;
    std::memcpy(run_, held_ + 4, run_size_);
    held_size_ = 0;
  }
  uint8_t record[kRecordBytesMax];
  while (held_size_ == 0 && run_size_ < kDataMax && !source.AtEnd()) {
    const uint16_t n = source.ReadRecord(record, kRecordLineMax);
    if (n == 0) continue;  // a line with no record ends nothing
    if (Joins(record, n)) {
      if (run_size_ == 0) {
        run_offset_ = AddressField(record);
        run_address_ = run_offset_ + base_;
      }
      std::memcpy(run_ + run_size_, record + 4, n - 5u);
      run_size_ += n - 5u;
      continue;
    }
    std::memcpy(held_, record, n);
    held_size_ = n;
    // The records read after it are placed with the base it leaves, as the
    // device will place them.
    switch (record[3]) {
      case kRecordData:
        break;
      case kRecordSegmentBase:
        base_ = static_cast<uint32_t>(record[4] << 8 | record[5]) << 8;
        break;
      case kRecordLinearBase:
        base_ = static_cast<uint32_t>(record[4] << 8 | record[5]) << 16;
        break;
      default:
        base_ = 0;
        break;
    }
  }
}

size_t CRecordPacker::Peek(CHexSource& source, size_t dataMax, uint8_t* destination, bool* joined) {
  Fill(source);
  offered_data_ = 0;
  offered_held_ = false;
  *joined = false;
  if (run_size_ > 0) {
    size_t data = std::min({run_size_, dataMax, kDataMax});
    // A record cut short of the run's end ends on a 32-bit word, as the
    // file's own records usually do.
    if (data < run_size_ && data > 4) data -= (run_offset_ + data) % 4;
    if (data == 0) return 0;
    destination[0] = static_cast<uint8_t>(data);
    destination[1] = static_cast<uint8_t>(run_offset_ >> 8);
    destination[2] = static_cast<uint8_t>(run_offset_);
    destination[3] = kRecordData;
    std::memcpy(destination + 4, run_, data);
    uint8_t sum = 0;
    for (size_t i = 0; i < 4 + data; ++i) sum = static_cast<uint8_t>(sum + destination[i]);
    destination[4 + data] = static_cast<uint8_t>(-sum);
    offered_data_ = data;
    *joined = true;
    return data + 5;
  }
  if (held_size_ > 0) {
    std::memcpy(destination, held_, held_size_);
    offered_held_ = true;
    return held_size_;
  }
  return 0;
}

void CRecordPacker::Take() {
  if (offered_data_ > 0) {
    run_size_ -= offered_data_;
    std::memmove(run_, run_ + offered_data_, run_size_);
    run_offset_ = static_cast<uint16_t>(run_offset_ + offered_data_);
    run_address_ += static_cast<uint32_t>(offered_data_);
  } else if (offered_held_) {
    held_size_ = 0;
  }
  offered_data_ = 0;
  offered_held_ = false;
}

}  // namespace halvor
