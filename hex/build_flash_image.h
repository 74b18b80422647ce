#pragma once
#include <cstdint>

#include "hex/flash_image.h"
#include "hex/hex_snapshot.h"

namespace halvor {

// Data records at or above this address are not part of the image.
inline constexpr uint32_t kImageSkipFrom = 0x9FC00000u;

// The range a verification covers — from the lowest data record, both ends
// widened to whole words — and the image's checksum over it.
struct ImageResult {
  uint32_t start = 0;
  uint32_t length = 0;
  uint16_t checksum = 0;
  // Some data record gave the range. Without one the range is only what
  // the computation leaves (0xFFFFFFFC, 4 bytes), which no file put there.
  bool has_data = false;
};

// What a file holds, for deciding before an erase whether there is anything
// to program at all.
struct HexSummary {
  uint32_t records = 0;         // lines that give record bytes
  bool data_in_window = false;  // some data record places a byte inside the image window
};

// What Program reads of `snapshot` before it sends anything: whether there
// is anything to program at all. With `until_flash_data` the reading stops
// at the first byte for the window, so `records` may be short of them all
// (it is 0 only when there are none).
HexSummary SummarizeHex(const CHexSnapshot& snapshot, bool until_flash_data = false);

// Lays the data records of `snapshot` into `image`, cleared first, and returns
// the verification range and checksum. `*record_lines` gets the number of ':'
// lines parsed, and `*summary`, when given, what SummarizeHex would give.
ImageResult BuildFlashImage(const CHexSnapshot& snapshot, CFlashImage* image,
                            uint32_t* record_lines, HexSummary* summary = nullptr);

}  // namespace halvor
