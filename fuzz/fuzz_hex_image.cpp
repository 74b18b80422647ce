// Loads the input as a hex file and builds its flash image: two builds must
// agree, nothing may land outside the verified range, the checksum must match
// one computed plainly from the image, and the record counts must agree with
// a pass of the programming reads.
#include <algorithm>
#include <cstring>
#include <vector>

#include "common/crc16.h"
#include "fuzz_support.h"
#include "hex/hex_source.h"

namespace {

using namespace halvor;

// Above this, the plain computation would slow the fuzzer down more than it
// finds; the jumps over erased runs are already used from 4 KiB on.
constexpr uint32_t kReferenceLengthMax = 256u << 10;
constexpr uint64_t kWindowEnd = uint64_t{kImageBase} + kImageSize;

const std::vector<uint8_t>& Erased() {
  static const std::vector<uint8_t> erased(kImageSize, 0xFF);
  return erased;
}

bool IsErased(const uint8_t* bytes, uint64_t count) {
  return count == 0 || std::memcmp(bytes, Erased().data(), count) == 0;
}

// The checksum byte by byte as the device sees its flash: the image inside
// the window, erased flash (0xFF) everywhere else.
uint16_t PlainChecksum(const std::vector<uint8_t>& image, uint32_t start, uint32_t length) {
  uint16_t crc = 0;
  uint64_t at = start;
  const uint64_t end = at + length;
  while (at < end) {
    uint64_t run;
    if (at >= kImageBase && at < kWindowEnd) {
      run = std::min(end, kWindowEnd) - at;
      crc = Crc16Update(crc, image.data() + (at - kImageBase), run);
    } else {
      const uint64_t stop = at < kImageBase ? std::min<uint64_t>(end, kImageBase) : end;
      run = std::min<uint64_t>(stop - at, kImageSize);
      crc = Crc16Update(crc, Erased().data(), run);
    }
    at += run;
  }
  return crc;
}

// A byte placed outside the range would be programmed but never verified.
bool ErasedOutsideRange(const std::vector<uint8_t>& image, uint32_t start, uint32_t length) {
  const uint64_t from = std::clamp<uint64_t>(start, kImageBase, kWindowEnd) - kImageBase;
  const uint64_t to =
      std::clamp<uint64_t>(uint64_t{start} + length, kImageBase, kWindowEnd) - kImageBase;
  if (from >= to) return IsErased(image.data(), kImageSize);
  return IsErased(image.data(), from) && IsErased(image.data() + to, kImageSize - to);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // One source for every input, as the window keeps one while the operator
  // loads file after file: nothing of an earlier file may leak into the next.
  static CHexSource source;
  // Exactly the room a record read is promised, so a byte more is an overflow.
  static std::vector<uint8_t> record(kRecordBytesMax);

  FUZZ_CHECK(source.LoadPath(fuzz::WriteInput(data, size)));

  const ImageResult first = source.BuildImage();
  const ImageResult second = source.BuildImage();
  FUZZ_CHECK(first.start == second.start && first.length == second.length &&
             first.checksum == second.checksum);
  FUZZ_CHECK(source.FlashImage().size() == kImageSize);
  FUZZ_CHECK(ErasedOutsideRange(source.FlashImage(), first.start, first.length));
  if (first.length <= kReferenceLengthMax) {
    FUZZ_CHECK(PlainChecksum(source.FlashImage(), first.start, first.length) == first.checksum);
  }

  const uint32_t read_before = source.RecordsRead();
  const HexSummary summary = source.Summarize();
  FUZZ_CHECK(source.RecordsRead() == read_before);
  // Any byte written into the image came from a data record inside the window.
  if (!summary.data_in_window) FUZZ_CHECK(IsErased(source.FlashImage().data(), kImageSize));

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
