// Reads the input as an ELF file, then converts it and checks the records:
// no section may reach outside the file, a file the reader finds fault with
// is never passed by the check, every problem of a file without lines is
// told by place, the records carry exactly the sections' bytes, and when the
// check passes the flash holds each section's bytes at its load address.
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "hex/build_flash_image.h"
#include "hex/elf_reader.h"
#include "hex/hex_check.h"

namespace {

using namespace halvor;

// The conversion's own limit on the data it takes.
constexpr uint64_t kDataMax = uint64_t{64} << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ElfContents elf = ReadElf(data, size);
  uint64_t total = 0, in_range = 0;
  for (const ElfSection& s : elf.sections) {
    FUZZ_CHECK(s.size > 0 && s.offset <= size && s.size <= size - s.offset);
    total += s.size;
    if (s.address <= 0xFFFFFFFFu && s.size - 1 <= 0xFFFFFFFFu - s.address) in_range += s.size;
  }

  const std::shared_ptr<const CHexSnapshot> snapshot =
      CHexSnapshot::FromBytes(std::vector<char>(data, data + size), false, {InputFormat::kElf, {}});
  FUZZ_CHECK(snapshot->Format() == InputFormat::kElf);
  FUZZ_CHECK(snapshot->FileSize() == size);
  const HexCheckReport report = CheckHex(*snapshot);
  if (!elf.problems.empty()) FUZZ_CHECK(!report.Clean());
  for (const HexProblem& p : report.problems) FUZZ_CHECK(p.line == 0 && !p.where.empty());
  if (total <= kDataMax) FUZZ_CHECK(report.data_bytes == in_range);

  if (report.Clean()) {
    CFlashImage image;
    uint32_t lines = 0;
    const ImageResult result = BuildFlashImage(*snapshot, &image, &lines);
    FUZZ_CHECK(result.start == report.image.start && result.checksum == report.image.checksum);
    for (const ElfSection& s : elf.sections) {
      if (s.address < kImageBase || s.address >= uint64_t{kImageBase} + kImageSize) continue;
      for (uint64_t i = 0; i < s.size; ++i) {
        FUZZ_CHECK(image.At(static_cast<uint32_t>(s.address - kImageBase + i)) ==
                   data[s.offset + i]);
      }
    }
  }
  return 0;
}
