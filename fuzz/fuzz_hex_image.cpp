// Loads the input as a hex file and builds its flash image: two builds must
// agree, nothing may land outside the verified range, the checksum must match
// one computed plainly from the image, a plainly written file must give the
// range and bytes its records say, and the record counts must agree with a
// pass of the programming reads. The file check runs on every input: it
// passes a file exactly when an independent reading written here finds
// nothing wrong, and then image, range and checksum are what that reading
// says.
#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <vector>

#include "common/crc16.h"
#include "fuzz_support.h"
#include "hex/hex_check.h"
#include "hex/hex_source.h"

namespace {

using namespace halvor;

// Above this, the plain computation would slow the fuzzer down more than it
// finds; the jumps over erased runs are already used from 257 bytes on.
constexpr uint32_t kReferenceLengthMax = 64u << 10;
constexpr uint64_t kWindowEnd = uint64_t{kImageBase} + kImageSize;

// The written extents are in order, apart from one another and inside the
// window: everything else about the image rests on that.
bool ExtentsInOrder(const CFlashImage& image) {
  uint64_t end = 0;
  bool first = true;
  for (const CFlashImage::Extent& e : image.Extents()) {
    if (e.from >= e.to || e.to > kImageSize || (!first && e.from <= end)) return false;
    end = e.to;
    first = false;
  }
  return true;
}

// Every byte written at a window offset in [from, to) is erased (0xFF).
bool ErasedBetween(const CFlashImage& image, uint64_t from, uint64_t to) {
  for (const CFlashImage::Extent& e : image.Extents()) {
    for (uint64_t at = std::max<uint64_t>(e.from, from); at < std::min<uint64_t>(e.to, to); ++at) {
      if (image.Data()[at] != 0xFF) return false;
    }
  }
  return true;
}

// The range as plain bytes: the image's extents copied over erased flash.
std::vector<uint8_t> PlainRange(const CFlashImage& image, uint32_t start, uint32_t length) {
  std::vector<uint8_t> range(length, 0xFF);
  const uint64_t first = start, last = first + length;
  for (const CFlashImage::Extent& e : image.Extents()) {
    const uint64_t from = std::max<uint64_t>(kImageBase + e.from, first);
    const uint64_t to = std::min<uint64_t>(kImageBase + e.to, last);
    for (uint64_t at = from; at < to; ++at) range[at - first] = image.Data()[at - kImageBase];
  }
  return range;
}

// The checksum byte by byte as the device sees its flash: the image inside
// the window, erased flash (0xFF) everywhere else.
uint16_t PlainChecksum(const CFlashImage& image, uint32_t start, uint32_t length) {
  const std::vector<uint8_t> range = PlainRange(image, start, length);
  return Crc16Update(0, range.data(), range.size());
}

// A byte placed outside the range would be programmed but never verified.
bool ErasedOutsideRange(const CFlashImage& image, uint32_t start, uint32_t length) {
  const uint64_t from = std::clamp<uint64_t>(start, kImageBase, kWindowEnd) - kImageBase;
  const uint64_t to =
      std::clamp<uint64_t>(uint64_t{start} + length, kImageBase, kWindowEnd) - kImageBase;
  if (from >= to) return ErasedBetween(image, 0, kImageSize);
  return ErasedBetween(image, 0, from) && ErasedBetween(image, to, kImageSize);
}

// What a plainly written file must give, worked out from the record rules
// alone: a type-02 value is shifted by 8, a type-04 value by 16, any other
// type but 00 clears both, every address gets bit 31, data from 0x9FC00000 up
// is left out, and a record places the data bytes that are on its line.
struct ReferenceImage {
  uint32_t start = 0;
  uint32_t length = 0;
  std::map<uint32_t, uint8_t> bytes;  // inside the window; a later record wins
};

int Digit(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Only for files of nothing but blank lines and ':' lines of whole digit
// pairs, with LF or CR LF breaks, each record long enough for its own fields;
// anything else (cut lines, stray characters, records that are too short)
// gives nullopt and is left to the other checks.
std::optional<ReferenceImage> PlainImage(const uint8_t* data, size_t size) {
  ReferenceImage image;
  uint32_t minimum = 0xFFFFFFFFu, maximum = 0, segment = 0, linear = 0;
  std::vector<uint8_t> b;
  for (size_t at = 0; at < size;) {
    size_t eol = at;
    while (eol < size && data[eol] != '\n') ++eol;
    size_t end = eol;
    if (eol < size && end > at && data[end - 1] == '\r') --end;
    const size_t line = at;
    at = eol + 1;
    if (end == line) continue;
    if (data[line] != ':' || (end - line - 1) % 2 != 0 || end - line > 900) return std::nullopt;
    b.clear();
    for (size_t i = line + 1; i < end; i += 2) {
      const int high = Digit(data[i]), low = Digit(data[i + 1]);
      if (high < 0 || low < 0) return std::nullopt;
      b.push_back(static_cast<uint8_t>(high << 4 | low));
    }
    if (b.size() < 4) return std::nullopt;
    const uint8_t type = b[3];
    if ((type == 0x02 || type == 0x04) && b.size() < 6) return std::nullopt;
    const uint32_t value = b.size() >= 6 ? uint32_t{b[4]} << 8 | b[5] : 0;
    if (type == 0x02) {
      segment = value << 8;
      linear = 0;
    } else if (type == 0x04) {
      linear = value << 16;
      segment = 0;
    } else if (type != 0x00) {
      segment = linear = 0;
    } else {
      const uint32_t address = ((uint32_t{b[1]} << 8 | b[2]) + segment + linear) | 0x80000000u;
      if (address >= kImageSkipFrom) continue;
      minimum = std::min(minimum, address);
      maximum = std::max(maximum, address + b[0]);
      const size_t present = std::min<size_t>(b[0], b.size() - 4);
      for (size_t i = 0; i < present; ++i) {
        const uint64_t a = uint64_t{address} + i;
        if (a >= kImageBase && a < kWindowEnd) image.bytes[static_cast<uint32_t>(a)] = b[4 + i];
      }
    }
  }
  image.start = minimum - minimum % 4;
  image.length = maximum + maximum % 4 - image.start;
  return image;
}

// The image holds exactly the expected bytes and is erased everywhere else.
bool HoldsExactly(const CFlashImage& image, const std::map<uint32_t, uint8_t>& bytes) {
  for (const auto& [address, value] : bytes) {
    if (image.At(address - kImageBase) != value) return false;
  }
  for (const CFlashImage::Extent& e : image.Extents()) {
    for (uint32_t at = e.from; at < e.to; ++at) {
      if (image.Data()[at] != 0xFF && bytes.count(kImageBase + at) == 0) return false;
    }
  }
  return true;
}

// A file with nothing wrong, read by the rules of the check written out once
// more: a byte-order mark at the start, Ctrl-Z padding at the end and blanks
// after a record belong to no record; every other line is blank or a whole,
// well-formed record of type 00-05 with its right length, no longer than the
// reader takes; one end-of-file record and nothing after it; every data byte
// in the program flash (or left for the boot flash, at 0x9FC00000 and up);
// no address given two different bytes; an empty data record inside the
// flash only; some byte for the program flash. nullopt as soon as any of it
// fails.
std::optional<ReferenceImage> CleanReading(const uint8_t* data, size_t size) {
  size_t at = 0;
  if (size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF) at = 3;
  size_t end = at;
  while (end < size && data[end] != 0x1A) ++end;
  for (size_t i = end; i < size; ++i) {
    const uint8_t c = data[i];
    if (c != 0x1A && c != ' ' && c != '\t' && c != '\r' && c != '\n') return std::nullopt;
  }
  ReferenceImage image;
  uint32_t minimum = 0xFFFFFFFFu, maximum = 0, segment = 0, linear = 0;
  bool ended = false;
  std::vector<uint8_t> b;
  while (at < end) {
    size_t eol = at;
    while (eol < end && data[eol] != '\n') ++eol;
    size_t stop = eol;
    while (stop > at &&
           (data[stop - 1] == ' ' || data[stop - 1] == '\t' || data[stop - 1] == '\r')) {
      --stop;
    }
    const size_t line = at;
    at = eol + 1;
    if (stop == line) continue;
    if (data[line] != ':' || ended || stop - line > 993 || (stop - line - 1) % 2 != 0) {
      return std::nullopt;
    }
    b.clear();
    for (size_t i = line + 1; i < stop; i += 2) {
      const int high = Digit(data[i]), low = Digit(data[i + 1]);
      if (high < 0 || low < 0) return std::nullopt;
      b.push_back(static_cast<uint8_t>(high << 4 | low));
    }
    if (b.size() < 5 || b[0] != b.size() - 5) return std::nullopt;
    uint8_t sum = 0;
    for (uint8_t v : b) sum = static_cast<uint8_t>(sum + v);
    if (sum != 0) return std::nullopt;
    const uint8_t type = b[3];
    static const int kLength[] = {-1, 0, 2, 4, 2, 4};
    if (type > 5 || (type > 0 && b[0] != kLength[type])) return std::nullopt;
    if (type == 1) {
      ended = true;
    } else if (type == 2) {
      segment = (uint32_t{b[4]} << 8 | b[5]) << 8;
      linear = 0;
    } else if (type == 4) {
      linear = (uint32_t{b[4]} << 8 | b[5]) << 16;
      segment = 0;
    } else if (type != 0) {
      segment = linear = 0;
    } else {
      const uint32_t address = ((uint32_t{b[1]} << 8 | b[2]) + segment + linear) | 0x80000000u;
      if (address >= kImageSkipFrom) continue;
      const uint64_t last = uint64_t{address} + (b[0] ? b[0] - 1 : 0);
      if (address < kImageBase || last >= kWindowEnd) return std::nullopt;
      minimum = std::min(minimum, address);
      maximum = std::max(maximum, address + b[0]);
      for (uint32_t i = 0; i < b[0]; ++i) {
        const auto [it, fresh] = image.bytes.emplace(address + i, b[4 + i]);
        if (!fresh && it->second != b[4 + i]) return std::nullopt;
      }
    }
  }
  if (!ended) return std::nullopt;
  // Nothing for the program flash: no data record, or none with a byte for
  // it (data for the boot flash is passed over).
  if (image.bytes.empty()) return std::nullopt;
  image.start = minimum - minimum % 4;
  image.length = maximum + maximum % 4 - image.start;
  return image;
}

// CRC-16/XMODEM over the range as the plain bytes fill it, erased elsewhere.
uint16_t ChecksumOf(const ReferenceImage& image) {
  uint16_t crc = 0;
  uint64_t at = image.start;
  const uint64_t end = at + image.length;
  for (const auto& [address, value] : image.bytes) {
    if (address < at || address >= end) continue;
    crc = Crc16UpdateFill(crc, 0xFF, address - at);
    crc = Crc16Update(crc, &value, 1);
    at = uint64_t{address} + 1;
  }
  return Crc16UpdateFill(crc, 0xFF, end - at);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // One source for every input, as the window keeps one while the operator
  // loads file after file: nothing of an earlier file may leak into the next.
  static CHexSource source;
  // Always as Intel HEX: the independent readings below are of hex text
  // (fuzz_elf_reader and fuzz_program_batches take the other formats).
  source.set_input({InputFormat::kIntelHex, {}});
  // Exactly the room a record read is promised, so a byte more is an overflow.
  static std::vector<uint8_t> record(kRecordBytesMax);

  FUZZ_CHECK(source.LoadPath(fuzz::WriteInput(data, size)));

  const ImageResult first = source.BuildImage();
  const ImageResult second = source.BuildImage();
  FUZZ_CHECK(first.start == second.start && first.length == second.length &&
             first.checksum == second.checksum);
  FUZZ_CHECK(ExtentsInOrder(source.FlashImage()));
  FUZZ_CHECK(ErasedOutsideRange(source.FlashImage(), first.start, first.length));
  if (first.length <= kReferenceLengthMax) {
    FUZZ_CHECK(PlainChecksum(source.FlashImage(), first.start, first.length) == first.checksum);
  }
  if (const std::optional<ReferenceImage> plain = PlainImage(data, size)) {
    FUZZ_CHECK(first.start == plain->start && first.length == plain->length);
    FUZZ_CHECK(HoldsExactly(source.FlashImage(), plain->bytes));
  }

  // The check reads the same snapshot and reports the range programming
  // verifies.
  const HexCheckReport report = CheckHex(*source.Snapshot());
  FUZZ_CHECK(report.image.start == first.start && report.image.length == first.length &&
             report.image.checksum == first.checksum);
  const std::optional<ReferenceImage> clean = CleanReading(data, size);
  FUZZ_CHECK(report.Clean() == clean.has_value());
  if (clean) {
    FUZZ_CHECK(first.start == clean->start && first.length == clean->length);
    FUZZ_CHECK(HoldsExactly(source.FlashImage(), clean->bytes));
    FUZZ_CHECK(ChecksumOf(*clean) == first.checksum);
  }

  const uint32_t read_before = source.RecordsRead();
  const HexSummary summary = source.Summarize();
  FUZZ_CHECK(source.RecordsRead() == read_before);
  // Any byte written into the image came from a data record inside the window.
  if (!summary.data_in_window) FUZZ_CHECK(source.FlashImage().Extents().empty());

  FUZZ_CHECK(source.Rewind());
  uint32_t records = 0;
  while (!source.AtEnd()) {
    const uint16_t n = source.ReadRecord(record.data(), kRecordLineMax);
    FUZZ_CHECK(n <= kRecordBytesMax);
    if (n > 0) ++records;
  }
  FUZZ_CHECK(records == summary.records);
  // The progress bar never passes its end.
  FUZZ_CHECK(source.RecordsRead() <= source.LineCount());
  return 0;
}
