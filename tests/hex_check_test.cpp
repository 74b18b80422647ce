// The file check: one small broken file per rule, with the line the problem
// is on and the gist of what the operator is told; files that are fine (or
// only differ from fine files in what belongs to no record) pass clean.
#include "hex/hex_check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "hex/problem_text.h"
#include "util/bytes.h"
#include "util/hex_writer.h"
#include "util/reference_crc.h"

namespace halvor {
namespace {

using test::Bytes;
using test::Linear;
using test::Lines;
using testing::HasSubstr;

std::shared_ptr<const CHexSnapshot> Snap(const std::string& bytes) {
  return CHexSnapshot::FromBytes(std::vector<char>(bytes.begin(), bytes.end()));
}

std::string Data(uint16_t address, const Bytes& data) { return test::HexLine(0x00, address, data); }
Bytes Counting(size_t n, uint8_t from = 0) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(from + i);
  return b;
}
const std::string kEnd = ":00000001FF";
const std::string kBase = Linear(0x1D00);  // data from here on lands at 0x9D000000 + offset

struct Expected {
  uint32_t line;
  HexRule rule;
  const char* gist;  // a part of the message
};

struct Case {
  const char* name;
  std::string content;
  std::vector<Expected> problems;
};

std::string Describe(const HexCheckReport& report) {
  std::string all;
  for (const auto& p : report.problems) all += "\n  " + FormatHexProblem("f.hex", p);
  return all;
}

TEST(HexCheck, EachRuleFindsItsProblemOnItsLine) {
  const std::string good = Data(0x0000, Counting(16));
  std::string flipped = good;
  flipped[12] = flipped[12] == '0' ? '1' : '0';  // a data digit: the checksum no longer fits
  const std::string short_record = test::HexLine(0x00, 0x0010, Counting(16)).substr(0, 9 + 24) +
                                   "00";  // declares 16 bytes, carries 12
  const std::string start_linear = test::HexLine(0x05, 0, {0x9D, 0x00, 0x10, 0x00});
  const std::string start_segment = test::HexLine(0x03, 0, {0x00, 0x00, 0x10, 0x00});

  const Case cases[] = {
      // 1: not a record (a byte-order mark and trailing blanks set aside)
      {"comment",
       Lines({kBase, "# build 42", good, kEnd}),
       {{2, HexRule::kNotARecord, "does not start with ':'"}}},
      {"space before a later 04 record",
       Lines({kBase, good, std::string(" ").append(Linear(0x1D01)), Data(0x0008, Counting(8, 0x80)),
              kEnd}),
       {{3, HexRule::kNotARecord, "blanks before its ':'"},
        // its data then lands under the earlier base, over other firmware
        {4, HexRule::kOverlap, "gives 0x80 for 0x9D000008, where line 2 gave 0x08 (8 bytes"}}},
      {"byte-order mark before a later line",
       Lines({kBase, "\xEF\xBB\xBF" + good, kEnd}),
       {{1, HexRule::kNothingForFlash, ""}, {2, HexRule::kNotARecord, "byte-order mark"}}},
      // 2: digits
      {"no hex digit",
       Lines({kBase, std::string(":10000000G0").append(good.substr(11)), kEnd}),
       {{2, HexRule::kDigits, "column 10: 'G' is not a hexadecimal digit"}}},
      {"NUL in a record",
       Lines({kBase, good.substr(0, 20) + std::string(1, '\0') + good.substr(20), kEnd}),
       {{2, HexRule::kDigits, "column 21: a NUL byte"}}},
      {"lone CR as line break",
       kBase + "\r" + good + "\r" + kEnd + "\n",
       {{1, HexRule::kDigits, "carriage return"},
        {1, HexRule::kNothingForFlash, ""},
        {1, HexRule::kNoEnd, "no end-of-file record"}}},
      {"odd number of digits",
       Lines({kBase, good.substr(0, good.size() - 1), kEnd}),
       {{2, HexRule::kDigits, "odd number of hexadecimal digits (41)"}}},
      // 3: byte count
      {"shorter than its byte count",
       Lines({kBase, good, short_record, kEnd}),
       {{3, HexRule::kByteCount, "byte count is 0x10 (16), but the line holds 12 data bytes"}}},
      {"a colon alone", Lines({kBase, good, ":", kEnd}), {{3, HexRule::kByteCount, "no record"}}},
      {"too short for its fields",
       Lines({kBase, good, ":000000", kEnd}),
       {{3, HexRule::kByteCount, "too short for a record: 3 bytes"}}},
      // 4: checksum
      {"changed digit",
       Lines({kBase, flipped, kEnd}),
       {{2, HexRule::kChecksum, "checksum is 0x78, the record's bytes give 0x"}}},
      // 5: type and length
      {"unknown type",
       Lines({kBase, good, test::HexLine(0x07, 0, {}), kEnd}),
       {{3, HexRule::kRecordType, "record type 0x07 is unknown"}}},
      {"04 record of 3 bytes",
       Lines({test::HexLine(0x04, 0, {0x1D, 0x00, 0x00}), good, kEnd}),
       {{1, HexRule::kRecordType, "a type 04 record has 2 data bytes, this one has 3"}}},
      {"end record with data",
       Lines({kBase, good, test::HexLine(0x01, 0, {0x00})}),
       {{3, HexRule::kRecordType, "a type 01 record has 0 data bytes, this one has 1"}}},
      // 6: after the end
      {"records after the end",
       Lines({kBase, good, kEnd, Data(0x0000, Counting(16, 9)), kEnd}),
       {{4, HexRule::kAfterEnd, "after the end-of-file record on line 3"},
        {5, HexRule::kAfterEnd, "line 3"}}},
      // 7: no end
      {"cut short",
       Lines({kBase, good, Data(0x0010, Counting(16))}),
       {{3, HexRule::kNoEnd, "may be cut short"}}},
      {"empty file",
       "",
       {{1, HexRule::kNothingForFlash, "the file has no data record"},
        {1, HexRule::kNoEnd, "no end-of-file record"}}},
      // 8: Ctrl-Z in mid-file
      {"Ctrl-Z in mid-file",
       Lines({kBase, good}) + "\x1A" + Lines({Data(0x0010, Counting(16)), kEnd}),
       {{2, HexRule::kNoEnd, "no end-of-file record"}, {3, HexRule::kCtrlZ, "Ctrl-Z"}}},
      // 9: too long for the reader
      {"line too long",
       Lines({kBase, good, std::string(":").append(994, '0'), kEnd}),
       {{3, HexRule::kLineTooLong, "995 characters"},
        {3, HexRule::kByteCount, "byte count is 0x00 (0), but the line holds 492 data bytes"}}},
      // 10: outside the program flash
      {"above the flash",
       Lines({Linear(0x1D50), good, kEnd}),
       {{1, HexRule::kNothingForFlash, "no data record places a byte in 0x9D000000-0x9D4FFFFF"},
        {2, HexRule::kOutsideFlash,
         "data for 0x9D500000-0x9D50000F lies outside the program flash (0x9D000000-0x9D4FFFFF); "
         "its address base comes from the 04 record on line 1"}}},
      {"crossing the end",
       Lines({Linear(0x1D4F), Data(0xFFF8, Counting(16)), kEnd}),
       {{2, HexRule::kOutsideFlash,
         "runs past the end of the program flash (0x9D4FFFFF): 8 of its 16"}}},
      {"starting below",
       Lines({Linear(0x1CFF), Data(0xFFFC, Counting(16)), kEnd}),
       {{2, HexRule::kOutsideFlash, "starts below the program flash (0x9D000000): 4 of its 16"}}},
      {"no address record",
       Lines({good, kEnd}),
       {{1, HexRule::kOutsideFlash,
         "0x80000000-0x8000000F lies outside the program flash "
         "(0x9D000000-0x9D4FFFFF); no 02 or 04 record"},
        {1, HexRule::kNothingForFlash, ""}}},
      {"05 record in mid-file",
       Lines({kBase, good, start_linear, Data(0x0010, Counting(16)), kEnd}),
       {{4, HexRule::kOutsideFlash,
         "the type 05 record on line 3 set the address base back to 0"}}},
      {"03 record in mid-file",
       Lines({kBase, start_segment, good, kEnd}),
       {{1, HexRule::kNothingForFlash, ""},
        {3, HexRule::kOutsideFlash, "the type 03 record on line 2"}}},
      {"02 records cannot reach the flash",
       Lines({test::HexLine(0x02, 0, {0x1D, 0x00}), good, kEnd}),
       {{1, HexRule::kNothingForFlash, ""}, {2, HexRule::kOutsideFlash, "0x801D0000-0x801D000F"}}},
      {"empty data record below the flash",
       Lines({kBase, good, Linear(0x1000), Data(0, {}), kEnd}),
       {{4, HexRule::kOutsideFlash, "empty data record at 0x90000000"}}},
      // 11: two records for one address
      {"overlap",
       Lines({kBase, good, Data(0x000F, {0xEE}), kEnd}),
       {{3, HexRule::kOverlap, "gives 0xEE for 0x9D00000F, where line 2 gave 0x0F"}}},
      // 12: nothing for the program flash, which Program turns down before
      // anything else
      {"only an end-of-file record",
       Lines({kEnd}),
       {{1, HexRule::kNothingForFlash, "no data record places a byte in 0x9D000000-0x9D4FFFFF"}}},
      {"one empty data record",
       Lines({kBase, Data(0, {}), kEnd}),
       {{1, HexRule::kNothingForFlash, "no data record places a byte"}}},
      // Several at once, reported in line order.
      {"several",
       Lines({"junk", kBase, flipped, kEnd, good}),
       {{1, HexRule::kNotARecord, ""}, {3, HexRule::kChecksum, ""}, {5, HexRule::kAfterEnd, ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const HexCheckReport report = CheckHex(*Snap(c.content));
    ASSERT_EQ(report.problems.size(), c.problems.size()) << Describe(report);
    for (size_t i = 0; i < c.problems.size(); ++i) {
      EXPECT_EQ(report.problems[i].line, c.problems[i].line) << Describe(report);
      EXPECT_EQ(report.problems[i].rule, c.problems[i].rule) << Describe(report);
      EXPECT_THAT(report.problems[i].text, HasSubstr(c.problems[i].gist));
    }
    EXPECT_FALSE(report.Clean());
  }
}

TEST(HexCheck, FilesThatAreFinePassClean) {
  const std::string good = Lines({kBase, Data(0x0000, Counting(16)), Data(0x0010, Counting(16, 16)),
                                  test::HexLine(0x05, 0, {0x9D, 0x00, 0x00, 0x00}), kEnd});
  const HexCheckReport reference = CheckHex(*Snap(good));
  ASSERT_TRUE(reference.Clean()) << Describe(reference);
  EXPECT_EQ(reference.records, 5u);
  EXPECT_EQ(reference.data_bytes, 32u);
  EXPECT_EQ(reference.image.start, 0x9D000000u);
  EXPECT_EQ(reference.image.length, 32u);

  std::string crlf_blanks = "\xEF\xBB\xBF";
  for (const std::string& line :
       {kBase, Data(0x0000, Counting(16)), std::string(" \t"), Data(0x0010, Counting(16, 16)),
        test::HexLine(0x05, 0, {0x9D, 0x00, 0x00, 0x00}), kEnd}) {
    crlf_blanks += line + " \t\r\r\n";
  }
  const std::string twins[] = {
      crlf_blanks,
      good + "\x1A",
      good + "\x1A\r\n  \x1A\x1A",  // padding after Ctrl-Z, as old transfer tools leave it
      good + "\n\n",
      good.substr(0, good.size() - 1),  // no line break after the last record
  };
  for (const auto& twin : twins) {
    SCOPED_TRACE(testing::PrintToString(twin));
    const HexCheckReport report = CheckHex(*Snap(twin));
    EXPECT_TRUE(report.Clean()) << Describe(report);
    EXPECT_EQ(report.records, reference.records);
    EXPECT_EQ(report.data_bytes, reference.data_bytes);
    EXPECT_EQ(report.image.start, reference.image.start);
    EXPECT_EQ(report.image.length, reference.image.length);
    EXPECT_EQ(report.image.checksum, reference.image.checksum);
  }

  // The same bytes twice for one address are no conflict.
  const HexCheckReport again =
      CheckHex(*Snap(Lines({kBase, Data(0, Counting(16)), Data(8, Counting(4, 8)), kEnd})));
  EXPECT_TRUE(again.Clean()) << Describe(again);
}

TEST(HexCheck, BootFlashDataIsANoteNotAProblem) {
  const HexCheckReport report =
      CheckHex(*Snap(Lines({kBase, Data(0, Counting(16)), Linear(0x1FC0),
                            Data(0x2FF0, Counting(16)), Data(0x3000, Counting(4)), kEnd})));
  EXPECT_TRUE(report.Clean()) << Describe(report);
  ASSERT_EQ(report.notes.size(), 1u);
  EXPECT_EQ(report.notes[0].line, 4u);
  EXPECT_EQ(FormatHexProblem("fw.hex", report.notes[0]),
            "fw.hex:4: note: 2 data records for 0x9FC02FF0-0x9FC03003 (the boot flash) are not "
            "written by the bootloader");
  EXPECT_EQ(report.data_bytes, 36u);
  EXPECT_EQ(report.image.length, 16u);
}

TEST(HexCheck, FormsOfTheProblemAndTheSummary) {
  std::string line = Data(0x0000, Counting(16));
  line[line.size() - 1] = 'F';  // the checksum digit itself
  const HexCheckReport report = CheckHex(*Snap(Lines({kBase, line, kEnd})));
  ASSERT_EQ(report.problems.size(), 1u);
  EXPECT_EQ(FormatHexProblem("fw.hex", report.problems[0]),
            "fw.hex:2: checksum is 0x7F, the record's bytes give 0x78");
  EXPECT_EQ(report.sha256, Snap(Lines({kBase, line, kEnd}))->Sha256Hex());
  char want[128];
  std::snprintf(want, sizeof want, "records=3 data=16 start=0x9D000000 length=16 checksum=0x%04X ",
                test::ReferenceCrc(Counting(16)));
  EXPECT_EQ(FormatHexSummary(report), want + ("sha256=" + report.sha256));
}

}  // namespace
}  // namespace halvor

namespace halvor {
namespace {

// Records written over one another in every way (short and long, shifted,
// inside and across earlier ones, thousands in one 4 KiB page so that it
// keeps a line per byte): each overlap names the line that gave the byte
// last, as a plain map of every byte's line and value says.
TEST(HexCheck, AnOverlapNamesTheLineThatGaveTheByteLast) {
  std::mt19937 random(7);
  std::vector<std::string> lines = {kBase};
  std::map<uint32_t, std::pair<uint32_t, uint8_t>> placed;  // offset: line, value
  std::vector<std::string> expected;
  for (int i = 0; i < 20000; ++i) {
    // One or two bytes in the first page, until it keeps a line per byte;
    // then now and then longer ones across the next few pages.
    const bool longer = i > 15000 && i % 10 == 0;
    const uint32_t span = longer ? 16384 : 4096;
    const uint32_t length = longer ? 1 + random() % 64 : 1 + random() % 2;
    const auto offset = static_cast<uint16_t>(random() % (span - length));
    Bytes data(length);
    for (uint8_t& b : data) b = static_cast<uint8_t>(random());
    lines.push_back(Data(offset, data));
    const auto line = static_cast<uint32_t>(lines.size());
    uint32_t differing = 0;
    std::string text;
    for (uint32_t k = 0; k < length; ++k) {
      const auto was = placed.find(offset + k);
      if (was != placed.end() && was->second.second != data[k] && differing++ == 0) {
        text = Printf("%u: gives 0x%02X for 0x%08X, where line %u gave 0x%02X", line, data[k],
                      kImageBase + offset + k, was->second.first, was->second.second);
      }
      placed[offset + k] = {line, data[k]};
    }
    if (differing > 1) text += Printf(" (%u bytes of this record differ)", differing);
    if (differing > 0) expected.push_back(text);
  }
  lines.push_back(kEnd);
  std::vector<std::string> found;
  const HexCheckReport report = CheckHex(*Snap(Lines(lines)), [&](const HexProblem& p) {
    EXPECT_EQ(p.rule, HexRule::kOverlap) << p.text;
    found.push_back(std::to_string(p.line) + ": " + p.text);
  });
  EXPECT_EQ(found, expected);
  ASSERT_EQ(report.problems.size(), kHexProblemsKept);
  EXPECT_EQ(report.problems.back().text,
            expected[kHexProblemsKept - 1].substr(expected[kHexProblemsKept - 1].find(' ') + 1));
}

// However many problems a file has, the report keeps the first few and
// counts the rest, and whoever asks gets every one, in line order: a file
// of millions of bad lines costs no more than its text.
TEST(HexCheck, EveryProblemIsHandedOnAndOnlyTheFirstAreKept) {
  const size_t after_end = 3 * kHexProblemsKept;
  std::vector<std::string> lines = {"junk", kBase, Data(0, Counting(16)), kEnd};
  lines.insert(lines.end(), after_end, kEnd);
  std::vector<uint32_t> handed;
  const HexCheckReport report = CheckHex(*Snap(Lines(lines) + "\x1A" + "more"),
                                         [&](const HexProblem& p) { handed.push_back(p.line); });
  EXPECT_EQ(report.problem_count, after_end + 2);  // junk, after the end, Ctrl-Z
  EXPECT_FALSE(report.Clean());
  ASSERT_EQ(handed.size(), report.problem_count);
  EXPECT_TRUE(std::is_sorted(handed.begin(), handed.end()));
  ASSERT_EQ(report.problems.size(), kHexProblemsKept);
  for (size_t i = 0; i < kHexProblemsKept; ++i) EXPECT_EQ(report.problems[i].line, handed[i]);
  EXPECT_EQ(report.problems.front().rule, HexRule::kNotARecord);
}

}  // namespace
}  // namespace halvor
