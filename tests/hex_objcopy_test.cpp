// Executables linked by GNU ld at the flash addresses, and objcopy's and
// srec_cat's conversions of them (tests/formats/make_format_fixtures.sh,
// run by the build): whatever form the firmware comes in, the flash it gives
// is byte for byte the flash of objcopy's Intel HEX.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "hex/build_flash_image.h"
#include "hex/elf_reader.h"
#include "hex/hex_check.h"
#include "hex/hex_source.h"

namespace halvor {
namespace {

std::string Fixture(const std::string& name) {
  return std::string(HALVOR_FORMAT_FIXTURES) + "/" + name;
}

std::vector<uint8_t> ReadAll(const std::string& name) {
  std::ifstream in(Fixture(name), std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Flash {
  ImageResult image;
  std::vector<uint8_t> bytes;
  HexCheckReport report;
  InputFormat format = InputFormat::kAuto;
};

Flash Load(const std::string& name, InputOptions input = {}) {
  CHexSource source;
  source.set_input(input);
  EXPECT_TRUE(source.LoadPath(Fixture(name))) << name;
  Flash f;
  f.image = source.BuildImage();
  f.bytes = source.FlashImage().Bytes();
  f.report = CheckHex(*source.Snapshot());
  f.format = source.Snapshot()->Format();
  return f;
}

TEST(ObjcopyConversions, EveryFormGivesTheFlashOfObjcopysIntelHex) {
  const Flash reference = Load("fw32.hex");
  ASSERT_TRUE(reference.report.Clean());
  ASSERT_EQ(reference.format, InputFormat::kIntelHex);
  struct Case {
    const char* file;
    InputOptions input;
    InputFormat format;
  };
  const Case cases[] = {
      {"fw32.elf", {}, InputFormat::kElf},
      {"fw64.elf", {}, InputFormat::kElf},
      {"fw32be.elf", {}, InputFormat::kElf},
      {"fw64be.elf", {}, InputFormat::kElf},
      {"fw32.srec", {}, InputFormat::kSrec},
      {"fw32_len40.srec", {}, InputFormat::kSrec},
      {"fw32_s3_len8.srec", {}, InputFormat::kSrec},
      {"fw32_cat.srec", {}, InputFormat::kSrec},
      {"fw32.bin", {InputFormat::kAuto, 0x9D000000u}, InputFormat::kBinary},
      {"fw32.bin", {InputFormat::kBinary, 0x9D000000u}, InputFormat::kBinary},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const Flash f = Load(c.file, c.input);
    EXPECT_EQ(f.format, c.format);
    std::string problems;
    for (const HexProblem& p : f.report.problems) problems += FormatHexProblem(c.file, p) + "\n";
    EXPECT_EQ(problems, "");
    EXPECT_EQ(f.image.start, reference.image.start);
    EXPECT_EQ(f.image.length, reference.image.length);
    EXPECT_EQ(f.image.checksum, reference.image.checksum);
    EXPECT_EQ(f.report.image.checksum, reference.image.checksum);
    EXPECT_TRUE(f.bytes == reference.bytes);
  }
}

// What the linker script asked for, independently of objcopy: each section's
// bytes (which begin with Ctrl-Z, CR LF and a lone CR) where it is stored,
// .data in flash rather than in RAM where it runs, nothing for the .bss, and
// the padding between .text and .rodata in their segment left erased.
TEST(ObjcopyConversions, SectionsLandWhereTheLinkerStoredThem) {
  const std::vector<uint8_t> text = ReadAll("text.bin"), rodata = ReadAll("rodata.bin"),
                             more = ReadAll("more.bin"), data = ReadAll("data.bin");
  const uint32_t data_lma = 0x9D00FF80u + static_cast<uint32_t>(more.size()) + 3;
  const std::vector<uint8_t> elf = ReadAll("fw32.elf");
  const ElfContents c = ReadElf(elf.data(), elf.size());
  ASSERT_TRUE(c.problems.empty());
  ASSERT_EQ(c.sections.size(), 4u);
  EXPECT_EQ(c.sections[3].name, ".data");
  EXPECT_EQ(c.sections[3].address, data_lma);

  const Flash f = Load("fw32.elf");
  auto holds = [&f](uint32_t address, const std::vector<uint8_t>& bytes) {
    return std::equal(bytes.begin(), bytes.end(), f.bytes.begin() + (address - kImageBase));
  };
  EXPECT_EQ(text[0], 0x1A);
  EXPECT_TRUE(holds(0x9D000000u, text));
  EXPECT_TRUE(holds(0x9D000200u, rodata));
  EXPECT_TRUE(holds(0x9D00FF80u, more));
  EXPECT_TRUE(holds(data_lma, data));
  for (uint32_t a = 0x9D000000u + static_cast<uint32_t>(text.size()); a < 0x9D000200u; ++a) {
    EXPECT_EQ(f.bytes[a - kImageBase], 0xFF) << std::hex << a;
  }
  EXPECT_EQ(f.image.start, 0x9D000000u);
  const uint32_t end = data_lma + static_cast<uint32_t>(data.size());
  EXPECT_EQ(f.image.length, end + end % 4 - 0x9D000000u);
}

TEST(ObjcopyConversions, ReadAsIntelHexAnElfFileIsRefused) {
  const Flash f = Load("fw32.elf", {InputFormat::kIntelHex, {}});
  EXPECT_EQ(f.format, InputFormat::kIntelHex);
  EXPECT_FALSE(f.report.Clean());
}

}  // namespace
}  // namespace halvor
