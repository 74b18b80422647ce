// Files of other formats through the snapshot and the file check: how the
// format is chosen, the records a conversion makes, and problems told at the
// file's own place.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hex/build_flash_image.h"
#include "hex/converted_input.h"
#include "hex/hex_check.h"
#include "hex/hex_snapshot.h"
#include "hex/hex_source.h"
#include "hex/record_packer.h"
#include "util/elf_builder.h"

namespace halvor {
namespace {

using test::CElfBuilder;
using test::ElfSpec;

// Wraps a string's bytes in a snapshot. With the default options, the format comes from the
// content, as the detection cases below rely on; the given options are passed through unchanged.
std::shared_ptr<const CHexSnapshot> Snap(const std::string& bytes, InputOptions input = {}) {
  return CHexSnapshot::FromBytes(std::vector<char>(bytes.begin(), bytes.end()), true, input);
}

// Copies the ELF builder's bytes into a string so they can go through Snap.
std::string Str(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }

// Formats every problem under the file name "f", one per line, which is why every expected message
// below begins "f:" or "f: ".
std::string Problems(const HexCheckReport& r) {
  std::string s;
  for (const HexProblem& p : r.problems) s += FormatHexProblem("f", p) + "\n";
  return s;
}

// Each case is checked twice, by the bare detector and through a snapshot, so both must agree.
// Three bytes of the ELF magic ("\x7FEL") are not enough, "S" or "Sx" does not make S-records, and
// empty input falls back to Intel HEX.
TEST(InputFormat, ChosenByContent) {
  struct Case {
    std::string bytes;
    InputFormat format;
  };
  // Strings holding NUL bytes are built with explicit lengths, because a plain literal would end
  // at the first NUL.
  const Case cases[] = {
      {std::string("\x7F"
                   "ELF\x01\x01\x01",
                   7),
       InputFormat::kElf},
      {"S00600004844521B\n", InputFormat::kSrec},
      {"S9030000FC", InputFormat::kSrec},
      {"\xEF\xBB\xBF\r\n  \nS1051234AABB4F\n", InputFormat::kSrec},
      {":00000001FF\n", InputFormat::kIntelHex},
      {"", InputFormat::kIntelHex},
      {"S\n", InputFormat::kIntelHex},
      {"Sx\n", InputFormat::kIntelHex},
      {"\x7F"
       "EL",
       InputFormat::kIntelHex},
      // Junk and UTF-16 are no binary: they are read as Intel HEX (and
      // refused below).
      {std::string("\x00\x01\xFE\xFF\x1A\r\n", 7), InputFormat::kIntelHex},
      {std::string("\xFF\xFE:\x00"
                   "0\x00"
                   "0\x00",
                   8),
       InputFormat::kIntelHex},
  };
  for (const Case& c : cases) {
    // Prints the case's bytes on failure, since the loop itself gives no case index.
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(DetectInputFormat(c.bytes.data(), c.bytes.size()), c.format);
    EXPECT_EQ(Snap(c.bytes)->Format(), c.format);
  }
}

// An explicit format overrides the content, so ELF bytes resolve to Intel HEX. A base with kAuto
// resolves to binary even though the bytes begin with the ELF magic.
TEST(InputFormat, GivenFormatWinsAndABaseAloneMeansBinary) {
  const std::string elf =
      "\x7F"
      "ELF";
  EXPECT_EQ(ResolveInputFormat({InputFormat::kIntelHex, {}}, elf.data(), elf.size()),
            InputFormat::kIntelHex);
  EXPECT_EQ(ResolveInputFormat({InputFormat::kAuto, 0x9D000000u}, elf.data(), elf.size()),
            InputFormat::kBinary);
  // Every format's name parses back to the same format; "hex" is no accepted name.
  for (InputFormat f : {InputFormat::kAuto, InputFormat::kIntelHex, InputFormat::kElf,
                        InputFormat::kSrec, InputFormat::kBinary}) {
    EXPECT_EQ(ParseInputFormat(InputFormatName(f)), f);
  }
  EXPECT_EQ(ParseInputFormat("hex"), std::nullopt);
}

// Both inputs are detected as Intel HEX above, so the check refuses them instead of flashing them
// as raw bytes.
TEST(InputFormat, TextThatIsNoRecordsIsRefusedNeverTakenForBinary) {
  for (const std::string& bytes :
       {std::string("\x00\x01\xFE\xFF junk", 9), std::string("\xFF\xFE:\x00"
                                                             "0\x00"
                                                             "0\x00",
                                                             8)}) {
    EXPECT_FALSE(CheckHex(*Snap(bytes)).Clean());
  }
}

// 40 bytes from 0x9D00FFF8: 8 up to the 64 KiB boundary, then the next base,
// then records of 16. Ctrl-Z, CR LF and a lone CR in the data are bytes like
// any other.
TEST(ConvertInput, RecordsOfSixteenBytesWithExtendedLinearAddresses) {
  // Bytes 0..39 with 0x1A 0x0D 0x0A 0x0D over positions 8-11. Going by the expected records, those
  // bytes are copied into the data unchanged.
  std::string data(40, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i);
  data.replace(8, 4, "\x1A\r\n\r");
  const ConvertedText c = ConvertInput(InputFormat::kBinary, data.data(), data.size(), 0x9D00FFF8u);
  // Checksum of the first line: 02+00+00+04+9D+00 = 0xA3, and 0x100-0xA3 = 0x5D. The first data
  // record stops after 8 bytes at 0xFFF8 so that no record crosses into the next 64 KiB base.
  EXPECT_EQ(c.text,
            ":020000049D005D\n"
            ":08FFF8000001020304050607E5\n"
            ":020000049D015C\n"
            ":100000001A0D0A0D0C0D0E0F1011121314151617E0\n"
            ":1000100018191A1B1C1D1E1F2021222324252627E8\n"
            ":00000001FF\n");
  EXPECT_TRUE(c.input->Problems().empty());
  EXPECT_EQ(c.input->Place(2), "offset 0x0");
  EXPECT_EQ(c.input->Place(4), "offset 0x8");
  EXPECT_EQ(c.input->Place(6), "");
}

TEST(ConvertInput, ARawBinaryTakesItsBaseFromNothingButTheOperator) {
  const std::string data(16, '\x55');
  // Without a base there is no address for the first byte, so the check must fail and name the
  // --base option.
  const HexCheckReport none = CheckHex(*Snap(data, {InputFormat::kBinary, {}}));
  ASSERT_FALSE(none.Clean());
  EXPECT_NE(Problems(none).find("needs the address of its first byte (--base ADDRESS)"),
            std::string::npos);
  // From 0xFFFFFFF8 only 8 bytes fit, so the problem is placed at offset 0x8, the first byte past
  // 0xFFFFFFFF.
  const HexCheckReport past = CheckHex(*Snap(data, {InputFormat::kAuto, 0xFFFFFFF8u}));
  EXPECT_NE(
      Problems(past).find("f: offset 0x8: 16 bytes from 0xFFFFFFF8 run past address 0xFFFFFFFF"),
      std::string::npos)
      << Problems(past);
}

TEST(ConvertedSnapshot, BinaryBytesNeverPassThroughTheTextReading) {
  // Every byte a text reading would act on: a byte-order mark first, Ctrl-Z,
  // CR LF, a lone CR.
  const std::string data =
      "\xEF\xBB\xBF\x1A\r\n\r\x1A\x1A"
      "abc";
  // Read as binary, none of these bytes may be stripped. So no byte-order mark or Ctrl-Z is
  // reported, and the size and every flashed byte match the file.
  const auto snapshot = Snap(data, {InputFormat::kBinary, 0x9D000000u});
  EXPECT_FALSE(snapshot->HadByteOrderMark());
  EXPECT_FALSE(snapshot->EndedByCtrlZ());
  EXPECT_EQ(snapshot->FileSize(), data.size());
  const HexCheckReport report = CheckHex(*snapshot);
  EXPECT_TRUE(report.Clean()) << Problems(report);
  EXPECT_EQ(report.data_bytes, data.size());
  CFlashImage image;
  uint32_t lines = 0;
  BuildFlashImage(*snapshot, &image, &lines);
  for (size_t i = 0; i < data.size(); ++i)
    EXPECT_EQ(image.At(i), static_cast<uint8_t>(data[i])) << i;
  // The digest is of the file's own bytes, not of the records made from them.
  EXPECT_EQ(snapshot->Sha256Hex(), Snap(data, {InputFormat::kIntelHex, {}})->Sha256Hex());
}

TEST(ConvertedSnapshot, ProblemsAreToldAtTheSRecordFilesOwnLines) {
  // Line 3 overlaps line 2 with other bytes; line 4 lies outside the flash;
  // line 5 has a wrong checksum.
  const std::string srec =
      "S00600004844521B\n"
      "S3079D000000EEFF6E\n"
      "S3079D000001AAAA06\n"
      "S30700001000AABB83\n"
      "S3079D000010EEFF00\n"
      "S70500000000FA\n";
  const HexCheckReport r = CheckHex(*Snap(srec));
  EXPECT_EQ(Problems(r),
            "f:3: gives 0xAA for 0x9D000001, where line 2 gave 0xFF\n"
            "f:4: data for 0x80001000-0x80001001 lies outside the program flash "
            "(0x9D000000-0x9D4FFFFF); the record's address puts it there\n"
            "f:5: checksum is 0x00, the record's bytes give 0x5E\n");
}

TEST(ConvertedSnapshot, ProblemsAreToldAtTheElfFilesSectionAndOffset) {
  ElfSpec spec;
  // .text covers 0x9D000000-0x9D00002F, so .fixup's 8 bytes at 0x9D000020 all clash with it; they
  // are told once, with a count. .low at 0x1000 falls outside the flash.
  spec.sections = {{".text", 1, 0x6, 0x9D000000, std::vector<uint8_t>(0x30, 0x11)},
                   {".fixup", 1, 0x2, 0x9D000020, std::vector<uint8_t>(0x08, 0x22)},
                   {".low", 1, 0x2, 0x00001000, std::vector<uint8_t>(0x04, 0x33)}};
  const std::vector<uint8_t> elf = CElfBuilder(spec).Build();
  const auto snapshot = Snap(Str(elf));
  EXPECT_EQ(snapshot->Format(), InputFormat::kElf);
  const HexCheckReport r = CheckHex(*snapshot);
  EXPECT_EQ(Problems(r),
            "f: section .low+0x0: data for 0x80001000-0x80001003 lies outside the program flash "
            "(0x9D000000-0x9D4FFFFF); its section's load address puts it there\n"
            "f: section .fixup+0x0: gives 0x22 for 0x9D000020, where section .text+0x20 gave 0x11 "
            "(8 bytes of this record differ)\n");
}

TEST(ConvertedSnapshot, AnElfFileThatDoesNotHoldTogetherIsRefused) {
  ElfSpec spec;
  spec.elf64 = true;
  spec.sections = {{".text", 1, 0x6, 0x9D000000, std::vector<uint8_t>(0x30, 0x11)}};
  std::vector<uint8_t> elf = CElfBuilder(spec).Build();
  elf.resize(elf.size() - 10);
  const HexCheckReport r = CheckHex(*Snap(Str(elf)));
  ASSERT_FALSE(r.Clean());
  EXPECT_EQ(r.problems[0].rule, HexRule::kFileStructure);
  EXPECT_EQ(r.problems[0].line, 0u);
  EXPECT_EQ(FormatHexProblem("fw.elf", r.problems[0]).substr(0, 30),
            "fw.elf: section header table: ");
}

TEST(ConvertedSnapshot, AFileWithNothingForTheFlashIsToldAtItsStartNeverAtLineZero) {
  ElfSpec no_sections;
  struct Case {
    std::string bytes;
    InputOptions input;
    std::string told;
  } cases[] = {
      {Str(CElfBuilder(no_sections).Build()), {}, "f: sections: nothing for the program flash"},
      {"S00600004844521B\nS70500000000FA\n", {}, "f:1: nothing for the program flash"},
      {"", {InputFormat::kBinary, 0x9D000000u}, "f: offset 0x0: nothing for the program flash"},
  };
  for (const Case& c : cases) {
    const HexCheckReport r = CheckHex(*Snap(c.bytes, c.input));
    ASSERT_FALSE(r.Clean()) << c.told;
    EXPECT_EQ(Problems(r).substr(0, c.told.size()), c.told) << Problems(r);
  }
}

TEST(ConvertedSnapshot, LoadAddressesBeyondThirtyTwoBitsAreAProblem) {
  ElfSpec spec;
  spec.elf64 = true;
  // .far loads at 0x1'0000'0000, which no 32-bit address can hold. It is told by section name
  // alone, while .text raises nothing.
  spec.sections = {{".text", 1, 0x6, 0x9D000000, std::vector<uint8_t>(0x10, 0x11)},
                   {".far", 1, 0x2, 0x1'0000'0000, std::vector<uint8_t>(0x10, 0x22)}};
  const HexCheckReport r = CheckHex(*Snap(Str(CElfBuilder(spec).Build())));
  EXPECT_EQ(Problems(r),
            "f: section .far: its 16 bytes load at 0x100000000, beyond the 32-bit addresses the "
            "device takes\n");
}

TEST(ConvertedSnapshot, RecordsJoinForAPackedTransfer) {
  const std::string data(100, '\x5A');
  // 100 bytes from 0x9D000000 convert to records that the packer accepts for a joined transfer.
  const auto snapshot = Snap(data, {InputFormat::kBinary, 0x9D000000u});
  EXPECT_TRUE(RecordsPackable(*snapshot));
}

TEST(ConvertedSnapshot, TheSourceReadsFilesByItsInputOptions) {
  CHexSource source;
  const std::string path = ::testing::TempDir() + "/halvor-input-test.bin";
  {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // 12 bytes of valid Intel HEX, so the first load detects that format.
    std::fputs(":00000001FF\n", f);
    std::fclose(f);
  }
  ASSERT_TRUE(source.LoadPath(path));
  EXPECT_EQ(source.Snapshot()->Format(), InputFormat::kIntelHex);
  // New options take effect only through TakeSnapshot. The same 12 bytes are then flashed raw from
  // 0x9D000100, which gives the expected start and length.
  source.set_input({InputFormat::kBinary, 0x9D000100u});
  ASSERT_TRUE(source.TakeSnapshot());
  EXPECT_EQ(source.Snapshot()->Format(), InputFormat::kBinary);
  const ImageResult image = source.BuildImage();
  EXPECT_EQ(image.start, 0x9D000100u);
  EXPECT_EQ(image.length, 12u);
  // Removes the temporary file so later runs start without it.
  std::remove(path.c_str());
}

}  // namespace
}  // namespace halvor
