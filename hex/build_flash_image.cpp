#include "hex/build_flash_image.h"

#include <algorithm>

#include "hex/record_reader.h"
#include "hex/record_rules.h"

namespace halvor {

namespace {

constexpr uint64_t kImageEnd = uint64_t{kImageBase} + kImageSize;

// Where a record read into the scratch buffer puts its bytes.
struct DataPlacement {
  uint32_t address = 0;   // of its first byte
  uint32_t declared = 0;  // its byte count, which widens the range
  uint32_t present = 0;   // bytes that are really on its line
};

// Interprets the `count` bytes just read into `scratch` as a record. The
// scratch buffer keeps whatever earlier lines left beyond `count`, so a record
// too short for its own fields takes them from there; that is how the device
// has always been answered, and the buffer is large enough that it stays in
// bounds. Returns false for anything but a data record below the skip address.
bool PlaceData(const uint8_t* scratch, size_t count, CRecordAddressing* addressing,
               DataPlacement* place) {
  const uint16_t field = static_cast<uint16_t>(scratch[1] << 8 | scratch[2]);
  const uint16_t value = static_cast<uint16_t>(scratch[4] << 8 | scratch[5]);
  uint32_t address = 0;
  if (!addressing->Apply(field, scratch[3], value, &address)) return false;
  if (address >= kImageSkipFrom) return false;
  place->address = address;
  place->declared = scratch[0];
  // Bytes beyond the line are leftovers of other records, not this one's data.
  place->present = count > 4 ? std::min<uint32_t>(scratch[0], static_cast<uint32_t>(count - 4)) : 0;
  return true;
}

// The part of [address, address + size) that lies in the image window, as
// absolute addresses; empty when from >= to. Wide enough not to wrap.
void ClipToWindow(uint64_t address, uint64_t size, uint64_t* from, uint64_t* to) {
  *from = std::max<uint64_t>(address, kImageBase);
  *to = std::min<uint64_t>(address + size, kImageEnd);
}

}  // namespace

ImageResult BuildFlashImage(const CHexSnapshot& snapshot, CFlashImage* image,
                            uint32_t* record_lines, HexSummary* summary) {
  // A record line spells each data byte with two characters, and more
  // besides: the text's size bounds what the image will hold.
  image->Clear(snapshot.Text().size() / 2);
  if (summary) *summary = {};
  // Every build starts from the same scratch state, so that the checksum sent
  // with the verify request and the one compared with the reply agree.
  uint8_t scratch[kRecordBytesMax] = {};
  *record_lines = 0;

  uint32_t maximum = 0;
  uint32_t minimum = 0xFFFFFFFFu;
  bool placed = false;
  CRecordAddressing addressing;
  CRecordReader reader(snapshot.Text());
  while (!reader.AtEnd()) {
    // A line that gives no record bytes (blank, a comment, the rest of a cut
    // line) is passed over: the records after it were programmed too.
    uint16_t count = 0;
    if (!reader.Read(scratch, kRecordLineMax, &count)) continue;
    ++*record_lines;
    if (count == 0) continue;
    if (summary) ++summary->records;
    DataPlacement place;
    if (!PlaceData(scratch, count, &addressing, &place)) continue;
    placed = true;
    maximum = std::max(maximum, place.address + place.declared);
    minimum = std::min(minimum, place.address);
    uint64_t from, to;
    ClipToWindow(place.address, place.present, &from, &to);
    if (from < to) {
      if (summary) summary->data_in_window = true;
      image->Write(static_cast<uint32_t>(from - kImageBase), scratch + 4 + (from - place.address),
                   static_cast<uint32_t>(to - from));
    }
  }
  image->Seal();

  ImageResult result;
  result.has_data = placed;
  result.start = minimum - minimum % 4;
  const uint32_t end = maximum + maximum % 4;
  result.length = end - result.start;

  // Addresses of the range outside the window read as erased flash; the range
  // may also run past 0xFFFFFFFF.
  result.checksum = image->Crc(0, result.start, result.length);
  return result;
}

HexSummary SummarizeHex(const CHexSnapshot& snapshot, bool until_flash_data) {
  HexSummary summary;
  uint8_t scratch[kRecordBytesMax] = {};
  CRecordAddressing addressing;
  CRecordReader reader(snapshot.Text());
  while (!reader.AtEnd() && !(until_flash_data && summary.data_in_window)) {
    uint16_t count = 0;
    if (!reader.Read(scratch, kRecordLineMax, &count) || count == 0) continue;
    ++summary.records;
    DataPlacement place;
    if (!PlaceData(scratch, count, &addressing, &place)) continue;
    uint64_t from, to;
    ClipToWindow(place.address, place.present, &from, &to);
    if (from < to) summary.data_in_window = true;
  }
  return summary;
}

}  // namespace halvor
