// The S-record reader: what a sound file gives, and each problem at its line.
#include <gtest/gtest.h>

#include <string>

#include "hex/srec_reader.h"

namespace halvor {
namespace {

// Passes the text with its explicit size, so a byte-order mark or any other byte in the string
// reaches the reader unchanged.
SrecContents Read(const std::string& text) { return ReadSrec(text.data(), text.size()); }

// Joins every problem as "line: text", so an empty result means none were found and a failing
// check prints them all.
std::string Problems(const SrecContents& c) {
  std::string s;
  for (const InputProblem& p : c.problems) s += std::to_string(p.line) + ": " + p.text + "\n";
  return s;
}

// A record holds no bytes of its own, only an offset and size into the shared bytes buffer of the
// contents.
std::vector<uint8_t> BytesOf(const SrecContents& c, const SrecData& r) {
  return std::vector<uint8_t>(c.bytes.begin() + r.offset, c.bytes.begin() + r.offset + r.size);
}

TEST(SrecReader, DataRecordsOfEveryAddressWidthWithHeaderCountAndTermination) {
  // CR LF breaks, a byte-order mark, a blank line and trailing blanks.
  const SrecContents c = Read(
      "\xEF\xBB\xBFS00600004844521B\r\n"
      "S1051234AABB4F\r\n"
      "\r\n"
      "S206123456CCDDB4  \r\n"
      "S3079D000000EEFF6E\r\n"
      "S5030003F9\r\n"
      "S9030000FC\r\n");
  EXPECT_EQ(Problems(c), "");
  ASSERT_EQ(c.records.size(), 3u);
  EXPECT_EQ(c.records[0].line, 2u);
  EXPECT_EQ(c.records[0].address, 0x1234u);
  EXPECT_EQ(BytesOf(c, c.records[0]), (std::vector<uint8_t>{0xAA, 0xBB}));
  EXPECT_EQ(c.records[1].line, 4u);
  EXPECT_EQ(c.records[1].address, 0x123456u);
  EXPECT_EQ(c.records[2].address, 0x9D000000u);
  EXPECT_EQ(BytesOf(c, c.records[2]), (std::vector<uint8_t>{0xEE, 0xFF}));
}

TEST(SrecReader, EachProblemAtItsLine) {
  struct Case {
    const char* text;
    uint32_t line;
    InputRule rule;
    const char* says;
  };
  // Most cases end with a sound termination record, so each input breaks exactly one rule.
  const Case cases[] = {
      {"S1051234AABB4E\nS9030000FC\n", 1, InputRule::kChecksum,
       "checksum is 0x4E, the record's bytes give 0x4F"},
      {"S1061234AABB4F\nS9030000FC\n", 1, InputRule::kByteCount,
       "byte count is 0x06 (6), but 5 bytes follow it"},
      {"S1051234AABB4\nS9030000FC\n", 1, InputRule::kDigits, "odd number of hexadecimal digits"},
      {"S1051234AAXB4F\nS9030000FC\n", 1, InputRule::kDigits, "column 11: 'X' is not"},
      {"S00600004844521B\n:10000000\nS9030000FC\n", 2, InputRule::kNotARecord,
       "does not start with 'S'"},
      {"S4051234AABB4F\nS9030000FC\n", 1, InputRule::kRecordType, "S4 is a reserved"},
      {"SA051234AABB4F\nS9030000FC\n", 1, InputRule::kRecordType, "unknown record type"},
      {"S10212EB\nS9030000FC\n", 1, InputRule::kRecordType,
       "an S1 record takes a 2-byte address and a checksum, this one has 2 bytes"},
      {"S9051234AABB4F\n", 1, InputRule::kRecordType, "holds only its 2-byte address"},
      {"S1051234AABB4F\nS5030002FA\nS9030000FC\n", 2, InputRule::kRecordCount,
       "says 2 data records, 1 come before it"},
      {"S1051234AABB4F\nS9030000FC\nS1051234AABB4F\n", 3, InputRule::kAfterEnd,
       "after the termination record on line 2"},
      {"S1051234AABB4F\n\n", 2, InputRule::kNoEnd, "no termination record"},
      {"", 1, InputRule::kNoEnd, "no termination record"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const SrecContents r = Read(c.text);
    ASSERT_EQ(r.problems.size(), 1u) << Problems(r);
    EXPECT_EQ(r.problems[0].line, c.line);
    EXPECT_EQ(r.problems[0].rule, c.rule);
    // The expected text need only appear somewhere in the message.
    EXPECT_NE(r.problems[0].text.find(c.says), std::string::npos) << r.problems[0].text;
  }
}

TEST(SrecReader, RecordsWithProblemsGiveNoData) {
  const SrecContents c = Read("S1051234AABB4E\nS1051236CCDDFFFF\nS1051238EEFFC3\nS9030000FC\n");
  ASSERT_EQ(c.records.size(), 1u);
  EXPECT_EQ(c.records[0].line, 3u);
  EXPECT_EQ(c.problems.size(), 2u);
}

TEST(SrecReader, DataRunningPastTheLastAddressIsAProblem) {
  // Two data bytes at 0xFFFFFFFF would put the second at 0x100000000, beyond a 32-bit address,
  // while the checksum (0xC9) is correct.
  const SrecContents c = Read("S307FFFFFFFF1122C9\nS70500000000FA\n");
  EXPECT_TRUE(c.records.empty());
  ASSERT_EQ(c.problems.size(), 1u);
  EXPECT_EQ(c.problems[0].rule, InputRule::kAddress);
}

}  // namespace
}  // namespace halvor
