#pragma once
#include <cstddef>
#include <cstdint>

#include "hex/hex_snapshot.h"
#include "hex/hex_source.h"

namespace halvor {

// Whether a file's records may be joined for a packed transfer: every record
// the programming reads give is well formed (its byte count matches the
// bytes on its line, its checksum is right, its type is 00 to 05 with the
// length that type takes). The device walks a frame's records by their byte
// counts, so one record whose count is off makes what the records after it
// in the same frame place depend on which records share that frame; only
// when none is off does joining records change nothing in the flash.
bool RecordsPackable(const CHexSnapshot& snapshot);

// Joins runs of contiguous data records into longer records for a packed
// transfer (halvor-cli program --pack): fewer bytes and fewer frames on the
// bus for the same flash content. The device places each record by its
// address, so a data record that continues the one before it, under the
// same address base, can travel as part of it. A joined record never takes
// more than 255 data bytes, never crosses a 64 KiB boundary (of its address
// field or of the address it lands at) and never spans an address record or
// any other record: those go out as they stand, in file order. Only for
// files RecordsPackable accepts.
//
// Records are offered with Peek and handed out with Take, so a batch that
// has no room left leaves the next record where it is for the next batch.
class CRecordPacker {
 public:
  static constexpr size_t kDataMax = 255;
  // Bytes of the longest record Peek writes: count, address, type, data,
  // checksum.
  static constexpr size_t kRecordMax = kDataMax + 5;

  // From the top of the file again (after the source was rewound).
  void Reset();
  // The next record into `destination` (kRecordMax bytes of room): a joined
  // data record of at most `dataMax` data bytes, or a record as it stands in
  // the file. Returns its length, 0 when no record is left. `*joined` tells
  // whether it is a joined data record, which may be asked for again with a
  // smaller `dataMax`. Nothing is handed out until Take.
  size_t Peek(CHexSource& source, size_t dataMax, uint8_t* destination, bool* joined);
  // Hands out the record the last Peek offered.
  void Take();

 private:
  // Reads records until the run holds enough to fill a record, or a record
  // that cannot join it is held.
  void Fill(CHexSource& source);
  bool Joins(const uint8_t* record, size_t length) const;

  // The run: data bytes of contiguous records not handed out yet, the
  // address field of its first byte and where that byte lands before bit 31
  // is set (address field plus base), which decides the 64 KiB block.
  uint8_t run_[2 * kDataMax] = {};
  size_t run_size_ = 0;
  uint16_t run_offset_ = 0;
  uint32_t run_address_ = 0;
  // A record read that could not join the run; it follows the run.
  uint8_t held_[kRecordBytesMax] = {};
  size_t held_size_ = 0;
  // The address base that the address records read so far have set.
  uint32_t base_ = 0;
  // What the last Peek offered: run bytes (its data count) or the held record.
  size_t offered_data_ = 0;
  bool offered_held_ = false;
};

}  // namespace halvor
