// Files written by independent tools, checked against a computation made here
// from the binary data they were made from.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "hex/hex_check.h"
#include "hex/hex_source.h"
#include "util/bytes.h"
#include "util/reference_crc.h"

namespace halvor {
namespace {

using test::Bytes;

// Reads the whole fixture as bytes; a file that will not open is a test failure and gives an empty
// result.
Bytes ReadBinary(const std::string& name) {
  std::ifstream in(std::string(HALVOR_TEST_DATA) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The progress total: lines counted in reads of up to 254 characters, the line
// break included, so a longer line counts once per piece.
size_t CountLinePieces(const std::string& name, size_t* record_lines) {
  std::ifstream in(std::string(HALVOR_TEST_DATA) + "/" + name, std::ios::binary);
  size_t pieces = 0;
  *record_lines = 0;
  for (std::string line; std::getline(in, line);) {
    // Drops a trailing carriage return so a CRLF file counts the same as an LF one.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The line break adds one character before dividing: an empty line is 1 piece, 253 characters
    // is 1, and a 300-character line is (301 + 253) / 254 = 2.
    pieces += (line.size() + 1 + 253) / 254;
    // Only lines starting with ':' count as records, so blank and comment lines add pieces but not
    // records.
    if (!line.empty() && line[0] == ':') ++*record_lines;
  }
  return pieces;
}

struct Region {
  const char* bin;
  uint32_t address;  // where the device puts its first byte
};

// A hex file and the binaries it was made from, each with the address of its first byte.
struct Fixture {
  const char* hex;
  std::vector<Region> regions;
};

TEST(IndependentToolFiles, RangeAndChecksumMatchTheBinaryData) {
  const Fixture fixtures[] = {
      {"objcopy_1d000101.hex", {{"data_a.bin", 0x9D000101}}},
      {"srec_9d000000.hex", {{"data_b.bin", 0x9D000000}}},
      {"srec_two_regions.hex", {{"data_a.bin", 0x9D000002}, {"data_b.bin", 0x9D00FE03}}},
      {"srec_32_per_line.hex", {{"data_c.bin", 0x9D123457}}},
      {"srec_255_per_line.hex", {{"data_b.bin", 0x9D4FFC00}}},
      {"objcopy_start_address.hex", {{"data_c.bin", 0x9D000000}}},
      {"srec_crlf_start.hex", {{"data_c.bin", 0x9D0A0000}}},
  };
  for (const auto& f : fixtures) {
    SCOPED_TRACE(f.hex);
    // Address to byte; where two regions cover one address, the later region's byte wins.
    std::map<uint32_t, uint8_t> flash;
    for (const auto& region : f.regions) {
      const Bytes data = ReadBinary(region.bin);
      for (size_t i = 0; i < data.size(); ++i) flash[region.address + uint32_t(i)] = data[i];
    }
    ASSERT_FALSE(flash.empty());
    const uint32_t lowest = flash.begin()->first;
    const uint32_t end_exclusive = flash.rbegin()->first + 1;
    // The start rounds down to a multiple of 4, e.g. 0x9D000101 gives 0x9D000100.
    const uint32_t start = lowest & ~3u;
    // The end is not rounded up but grows by its own remainder: 0x9D000103 becomes 0x9D000106.
    const uint32_t end = end_exclusive + end_exclusive % 4;
    Bytes range;
    // Addresses no region wrote hold 0xFF, the erased value.
    for (uint32_t a = start; a < end; ++a) {
      const auto it = flash.find(a);
      range.push_back(it == flash.end() ? 0xFF : it->second);
    }

    CHexSource source;
    ASSERT_TRUE(source.LoadPath(std::string(HALVOR_TEST_DATA) + "/" + f.hex));
    size_t record_lines = 0;
    EXPECT_EQ(source.LineCount(), CountLinePieces(f.hex, &record_lines));
    const ImageResult r = source.BuildImage();
    EXPECT_EQ(r.start, start) << std::hex << r.start;
    EXPECT_EQ(r.length, end - start);
    EXPECT_EQ(r.checksum, test::ReferenceCrc(range)) << std::hex << r.checksum;
    EXPECT_EQ(source.RecordsRead(), record_lines);
    for (const auto& [address, value] : flash) {
      // At takes an offset from kImageBase, not a device address.
      ASSERT_EQ(source.FlashImage().At(address - kImageBase), value) << std::hex << address;
    }

    // Programming hands out every record line once, and nothing else.
    ASSERT_TRUE(source.Rewind());
    uint8_t out[kRecordBytesMax];
    size_t handed_out = 0;
    // The guard ends the loop after 100000 reads, so a reader that never returns 0 fails the count
    // instead of hanging.
    for (int guard = 0; guard < 100000 && source.ReadRecord(out, kRecordLineMax) > 0; ++guard) {
      ++handed_out;
    }
    EXPECT_EQ(handed_out, record_lines);
    const HexSummary summary = source.Summarize();
    EXPECT_EQ(summary.records, record_lines);
    EXPECT_TRUE(summary.data_in_window);

    // Nothing to complain about, and the summary the image gives.
    const HexCheckReport report = CheckHex(*source.Snapshot());
    // Each problem becomes a failure with its formatted line, so every problem in a fixture is
    // listed.
    for (const auto& problem : report.problems) ADD_FAILURE() << FormatHexProblem(f.hex, problem);
    EXPECT_TRUE(report.notes.empty());
    EXPECT_EQ(report.records, record_lines);
    EXPECT_EQ(report.data_bytes, flash.size());
    EXPECT_EQ(report.image.start, r.start);
    EXPECT_EQ(report.image.length, r.length);
    EXPECT_EQ(report.image.checksum, r.checksum);
  }
}

}  // namespace
}  // namespace halvor
