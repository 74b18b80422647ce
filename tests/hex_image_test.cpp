#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "hex/hex_source.h"
#include "util/bytes.h"
#include "util/hex_writer.h"
#include "util/reference_crc.h"
#include "util/temp_file.h"

namespace halvor {
namespace {

using test::Bytes;
using test::ReferenceCrc;
using test::WriteFile;

// One well-formed Intel HEX line with its checksum.
std::string Record(uint8_t type, uint16_t address, const Bytes& data) {
  return test::HexLine(type, address, data) + "\n";
}
std::string Data(uint16_t address, const Bytes& data) { return Record(0x00, address, data); }
std::string Linear(uint16_t value) {
  return Record(0x04, 0, {uint8_t(value >> 8), uint8_t(value)});
}
std::string Segment(uint16_t value) {
  return Record(0x02, 0, {uint8_t(value >> 8), uint8_t(value)});
}
const std::string kEnd = ":00000001FF\n";

Bytes Fill(size_t n, uint8_t value = 0xFF) { return Bytes(n, value); }
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}
Bytes Counting(size_t n, uint8_t from = 0) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(from + i);
  return b;
}

class ImageTest : public testing::Test {
 protected:
  ImageResult Build(const std::string& content) {
    EXPECT_TRUE(source_.LoadPath(WriteFile(content)));
    return source_.BuildImage();
  }
  Bytes ImageAt(uint32_t address, size_t n) {
    Bytes bytes(n);
    for (size_t i = 0; i < n; ++i) {
      bytes[i] = source_.FlashImage().At(static_cast<uint32_t>(address - kImageBase + i));
    }
    return bytes;
  }
  // The range must hold exactly `bytes`, and the checksum be theirs.
  static void ExpectRange(const ImageResult& r, uint32_t start, const Bytes& bytes) {
    EXPECT_EQ(r.start, start) << std::hex << r.start;
    EXPECT_EQ(r.length, bytes.size()) << std::hex << r.length;
    EXPECT_EQ(r.checksum, ReferenceCrc(bytes)) << std::hex << r.checksum;
  }

  CHexSource source_;
};

TEST_F(ImageTest, RangeAndChecksum) {
  const Bytes d16 = Counting(16, 0x30);
  struct Case {
    const char* what;
    std::string content;
    uint32_t start;
    Bytes range;
  } cases[] = {
      {"linear 0x1D00 lands at 0x9D000000", Linear(0x1D00) + Data(0, d16) + kEnd, 0x9D000000, d16},
      {"start rounds down, end adds its own remainder", Linear(0x9D00) + Data(1, {0xA1, 0xA2}),
       0x9D000000, Cat({{0xFF, 0xA1, 0xA2}, Fill(3)})},
      {"gap bytes are erased", Linear(0x1D00) + Data(0, {1, 2, 3, 4}) + Data(8, {5, 6, 7, 8}),
       0x9D000000, Cat({{1, 2, 3, 4}, Fill(4), {5, 6, 7, 8}})},
      {"data skipped from 0x9FC00000 on",
       Linear(0x1D00) + Data(0, {1, 2, 3, 4}) + Linear(0x9FC0) + Data(0, {9}) + Linear(0xFFFF) +
           Data(0xFFF0, d16),
       0x9D000000,
       {1, 2, 3, 4}},
      {"segment value shifts by 8 and gets bit 31", Segment(0x1234) + Data(0x10, {0xAA}),
       0x80123410, Fill(2)},
      {"record ends at the window's last byte; the end runs 2 past it",
       Linear(0x9D4F) + Data(0xFFF0, Counting(15)), 0x9D4FFFF0, Cat({Counting(15), Fill(3)})},
      {"record straddles the window's end", Linear(0x9D4F) + Data(0xFFF8, d16), 0x9D4FFFF8,
       Cat({Bytes(d16.begin(), d16.begin() + 8), Fill(8)})},
      {"record straddles the window's start", Linear(0x1CFF) + Data(0xFFF8, d16), 0x9CFFFFF8,
       Cat({Fill(8), Bytes(d16.begin() + 8, d16.end())})},
      {"record above the window widens the range only",
       Linear(0x9D4F) + Data(0xFFFC, {1, 2, 3, 4}) + Linear(0x9D60) + Data(0, {7}), 0x9D4FFFFC,
       Cat({{1, 2, 3, 4}, Fill(0x100002)})},
      {"255 data bytes on one line", Linear(0x1D00) + Data(0, Counting(255)), 0x9D000000,
       Cat({Counting(255), Fill(3)})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectRange(Build(c.content), c.start, c.range);
  }
}

TEST_F(ImageTest, RecordsLandInTheImage) {
  Build(Linear(0x1D00) + Data(0x0000, {1, 2, 3, 4}) + Data(0x0008, {5, 6}) + Linear(0x9D4F) +
        Data(0xFFF8, Counting(16, 0x40)) + Linear(0x1CFF) + Data(0xFFFC, Counting(8, 0x60)));
  EXPECT_EQ(ImageAt(0x9D000000, 10), Cat({{0x64, 0x65, 0x66, 0x67}, Fill(4), {5, 6}}));
  EXPECT_EQ(ImageAt(0x9D4FFFF6, 10), Cat({Fill(2), Counting(8, 0x40)}));
}

// The image keeps only what records wrote; records in any order, over one
// another, touching or apart, must still give the bytes a plain 5 MiB image
// would hold, and a file loaded after another must show nothing of it.
// Records in any order: a few hundred that meet, touch and overlap in one
// page, and a hundred thousand short ones across a megabyte, past the point
// where the image keeps a bit per byte instead of a list of extents.
TEST_F(ImageTest, RecordsInAnyOrderGiveThePlainImage) {
  struct Case {
    int records;
    uint32_t span;     // where most records land: [0, span)
    uint32_t longest;  // data bytes
  } cases[] = {{400, 0x1000, 32}, {100000, 0x100000, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.records);
    std::map<uint32_t, uint8_t> plain;  // window offset -> byte, a later record wins
    // The first byte sits at the window's start, so the range starts there.
    std::string content = Linear(0x1D00) + Data(0, {0x11});
    plain[0] = 0x11;
    uint32_t x = 99;
    auto next = [&x](uint32_t bound) {
      x = x * 1103515245u + 12345u;
      return (x >> 8) % bound;
    };
    uint32_t base = 0;
    for (int i = 0; i < c.records; ++i) {
      // Mostly inside the span, so records meet, touch and overlap.
      const uint32_t offset = next(i % 7 == 0 && c.span <= 0x10000 ? 0xFF00 : c.span);
      if (offset >> 16 != base) {
        base = offset >> 16;
        content += Linear(static_cast<uint16_t>(0x1D00 + base));
      }
      const auto at = static_cast<uint16_t>(offset);
      Bytes data(1 + next(c.longest));
      if (at + data.size() > 0x10000) data.resize(0x10000 - at);
      for (uint8_t& b : data) b = static_cast<uint8_t>(next(256));
      content += Data(at, data);
      for (size_t k = 0; k < data.size(); ++k) plain[offset + static_cast<uint32_t>(k)] = data[k];
    }
    const ImageResult r = Build(content);

    const uint32_t first = plain.begin()->first, last = plain.rbegin()->first;
    Bytes range(last + 1 - first, 0xFF);
    for (const auto& [offset, value] : plain) range[offset - first] = value;
    range.resize(range.size() + (kImageBase + last + 1) % 4, 0xFF);
    ExpectRange(r, kImageBase + first, range);

    const std::vector<uint8_t> whole = source_.FlashImage().Bytes();
    ASSERT_EQ(whole.size(), kImageSize);
    for (uint32_t offset = 0; offset < std::max<uint32_t>(c.span, 0x10000); ++offset) {
      auto it = plain.find(offset);
      const uint8_t expected = it == plain.end() ? 0xFF : it->second;
      ASSERT_EQ(whole[offset], expected) << std::hex << offset;
      ASSERT_EQ(source_.FlashImage().At(offset), expected) << std::hex << offset;
    }
    // Extents in order, apart from one another, covering exactly what was written.
    uint64_t covered = 0, end = 0;
    for (const CFlashImage::Extent& e : source_.FlashImage().Extents()) {
      EXPECT_LT(e.from, e.to);
      EXPECT_TRUE(end == 0 || e.from > end) << std::hex << e.from;
      covered += e.to - e.from;
      end = e.to;
    }
    EXPECT_EQ(covered, plain.size());
  }

  // A small file after it: nothing of the earlier one is left.
  ExpectRange(Build(Linear(0x1D00) + Data(0x800, {1, 2, 3, 4})), 0x9D000800, {1, 2, 3, 4});
  EXPECT_EQ(ImageAt(0x9D000000, 8), Fill(8));
  EXPECT_EQ(source_.FlashImage().Bytes(), [] {
    Bytes expected(kImageSize, 0xFF);
    for (int i = 0; i < 4; ++i) expected[0x800 + i] = static_cast<uint8_t>(i + 1);
    return expected;
  }());
}

TEST_F(ImageTest, EndRecordInTheMiddleResetsBasesAndReadingGoesOn) {
  const auto r = Build(Linear(0x1D00) + Data(0x0000, {1, 2, 3, 4}) + kEnd + Data(0x0010, {9}) +
                       Linear(0x1D00) + Data(0x0020, {5}));
  // The record after the end record has no base: it sits at 0x80000010.
  EXPECT_EQ(r.start, 0x80000010u);
  EXPECT_EQ(r.length, 0x9D000022u - 0x80000010u);
  EXPECT_EQ(ImageAt(0x9D000000, 4), (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(ImageAt(0x9D000020, 1), (Bytes{5}));
  // Worked out once byte by byte over the 464 MiB range; too slow to repeat here.
  EXPECT_EQ(r.checksum, 0x0932);
  EXPECT_EQ(source_.BuildImage().checksum, r.checksum);
}

TEST_F(ImageTest, LinesWithoutRecordBytesArePassedOver) {
  const std::string content = Linear(0x1D00) + Data(0, {1, 2, 3, 4}) + "\n" + "; comment\n" +
                              ":\n" + std::string(1200, 'x') + "\r\n" + Data(4, {5, 6, 7, 8}) +
                              "\x1A" + Data(8, {9});
  const auto r = Build(content);
  ExpectRange(r, 0x9D000000, Counting(8, 1));
  EXPECT_EQ(source_.RecordsRead(), 4u);  // every ':' line, the empty one too
  EXPECT_EQ(source_.BuildImage().checksum, r.checksum);
  EXPECT_EQ(source_.RecordsRead(), 8u);  // not reset by a build
}

TEST_F(ImageTest, WithoutDataTheRangeIsFourErasedBytesBelowZero) {
  const Bytes erased = Fill(4);
  {
    SCOPED_TRACE("no file loaded");
    ExpectRange(source_.BuildImage(), 0xFFFFFFFC, erased);
  }
  const std::string files[] = {"", "# nothing\n\n", kEnd, Linear(0x9FC0) + Data(0, {1})};
  for (const auto& content : files) {
    SCOPED_TRACE(content);
    ExpectRange(Build(content), 0xFFFFFFFC, erased);
  }
  EXPECT_FALSE(source_.LoadPath(testing::TempDir() + "/halvor-missing.hex"));
  ExpectRange(source_.BuildImage(), 0xFFFFFFFC, erased);
}

// Records that are too short for their own fields take the rest from what
// earlier lines left in the scratch buffer; only bytes on the line are copied.
TEST_F(ImageTest, ShortRecordsUseLeftoverFieldsButCopyOnlyTheirOwnBytes) {
  const auto r = Build(Linear(0x1D00) + Data(0x0100, {1, 2, 3, 4}) +
                       ":20\n"              // count 0x20; address and type left from above
                       ":05001000AABB\n");  // declares 5, carries 2
  ExpectRange(r, 0x9D000010, Cat({{0xAA, 0xBB}, Fill(0x100 - 0x12), {1, 2, 3, 4}, Fill(0x20 - 4)}));
  EXPECT_EQ(ImageAt(0x9D000010, 5), (Bytes{0xAA, 0xBB, 0xFF, 0xFF, 0xFF}));
}

TEST_F(ImageTest, HostileFileNeitherCrashesNorLosesRecords) {
  std::string content = ":";
  content.append(100000, '1');
  content += '\n';
  uint32_t x = 7;
  for (int i = 0; i < 65536; ++i) {
    x = x * 1103515245u + 12345u;
    char c = static_cast<char>(x >> 16);
    if (c == 0x1A || c == ':') c = '.';
    content += c;
  }
  content += '\n';
  content += Linear(0x1D00);
  content += ":FF000000AABBCC\n";  // declares 255 bytes, carries 3
  content += ":FF\n";              // a count alone
  content += Data(0x0100, {0xDD, 0xEE});
  content += std::string(3000, '\0');
  content += "\n:FFFFFFFF";
  content += std::string(2000, 'F');
  content += '\n';
  const auto r = Build(content);
  ExpectRange(r, 0x9D000000, Cat({{0xAA, 0xBB, 0xCC}, Fill(0x100 - 3), {0xDD, 0xEE}, Fill(2)}));
  const auto again = source_.BuildImage();
  EXPECT_EQ(again.checksum, r.checksum);
  EXPECT_EQ(again.length, r.length);
  const HexSummary summary = source_.Summarize();
  EXPECT_EQ(summary.records, 6u);
  EXPECT_TRUE(summary.data_in_window);
}

TEST_F(ImageTest, SummaryTellsWhetherThereIsAnythingToProgram) {
  struct Case {
    std::string content;
    uint32_t records;
    bool in_window;
  } cases[] = {
      {"", 0, false},
      {"\n# nothing here\n:\n", 0, false},
      {kEnd, 1, false},
      {Linear(0x1D00) + Data(0, {1}) + kEnd, 3, true},
      {Linear(0x9FC0) + Data(0, {1}) + kEnd, 3, false},        // skipped
      {Linear(0x9D50) + Data(0, {1}) + kEnd, 3, false},        // above the window
      {Linear(0x1CFF) + Data(0xFFF0, Fill(16, 1)), 2, false},  // just below it
      {Linear(0x1CFF) + Data(0xFFF0, Fill(17, 1)), 2, true},   // one byte inside
      {Linear(0x1D00) + Data(0x10, {}), 2, false},             // no byte to place
      {Linear(0x1D00) + "\n\n" + Data(0x10, {1}), 2, true},    // past blank lines
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    ASSERT_TRUE(source_.LoadPath(WriteFile(c.content)));
    ASSERT_TRUE(source_.Rewind());
    uint8_t out[kRecordBytesMax];
    source_.ReadRecord(out, kRecordLineMax);
    const uint32_t records_read = source_.RecordsRead();
    const HexSummary summary = source_.Summarize();
    EXPECT_EQ(summary.records, c.records);
    EXPECT_EQ(summary.data_in_window, c.in_window);
    EXPECT_EQ(source_.RecordsRead(), records_read);
  }
  CHexSource empty;
  EXPECT_EQ(empty.Summarize().records, 0u);
}

}  // namespace
}  // namespace halvor
