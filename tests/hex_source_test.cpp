#include "hex/hex_source.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "hex/text_reader.h"
#include "util/bytes.h"
#include "util/temp_file.h"

namespace halvor {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// A scratch file's name: what follows the last separator of its path ('/',
// and on Windows '\\' too).
std::string LastPart(const std::string& path) {
  const std::string separators =
      std::string("/") + static_cast<char>(std::filesystem::path::preferred_separator);
  return path.substr(path.find_last_of(separators) + 1);
}

using test::Bytes;
using test::WriteFile;

// Every line a reader gives until it gives none.
std::vector<std::string> ReadAllLines(CTextReader& reader, size_t maximum) {
  std::vector<std::string> lines;
  char buffer[1000];
  for (size_t n; (n = reader.ReadLine(buffer, maximum)) > 0;) lines.emplace_back(buffer, n);
  return lines;
}

// The text a reader gets from a file's bytes.
std::shared_ptr<const CHexSnapshot> Snap(const std::string& bytes) {
  return CHexSnapshot::FromBytes(std::vector<char>(bytes.begin(), bytes.end()));
}

TEST(TextReader, TranslatesLikeTextMode) {
  using namespace std::string_literals;
  struct Case {
    std::string content;
    size_t maximum;
    std::vector<std::string> lines;
  } cases[] = {
      {"a\r\nb\n", 100, {"a\n", "b\n"}},
      {"a\rb\n", 100, {"a\rb\n"}},  // a lone CR stays
      {"a\r\r\n", 100, {"a\r\n"}},  // only the CR before LF goes
      {"a\r", 100, {"a\r"}},        // CR at the very end stays
      {"a\n\x1A"
       "b\n",
       100,
       {"a\n"}},  // Ctrl-Z ends the file
      {"a\r\x1A\n", 100, {"a\r"}},
      {"\x1A", 100, {}},
      {"", 100, {}},
      {"ab\0c\n"s, 100, {"ab\0c\n"s}},    // NUL is kept as a character
      {"abcd\n", 3, {"ab", "cd", "\n"}},  // at most maximum - 1 characters
      {"a\r\nb", 3, {"a\n", "b"}},        // CR LF counts as one character
      {"\r\n\r\n", 2, {"\n", "\n"}},
      {"\xEF\xBB\xBF:00\n\xEF\xBB\xBF\n",
       100,
       {":00\n", "\xEF\xBB\xBF\n"}},  // a BOM only at the start
      {"\xEF\xBB", 100, {"\xEF\xBB"}},
  };
  for (const auto& c : cases) {
    const auto snapshot = Snap(c.content);
    CTextReader reader(snapshot->Text());
    EXPECT_EQ(ReadAllLines(reader, c.maximum), c.lines) << testing::PrintToString(c.content);
    EXPECT_TRUE(reader.AtEnd());
  }
}

TEST(TextReader, EndStateIsSetByAReadAndClearedByRewind) {
  CTextReader reader("one\ntwo\n");
  char buffer[16];
  EXPECT_EQ(reader.ReadLine(buffer, sizeof buffer), 4u);
  EXPECT_EQ(reader.ReadLine(buffer, sizeof buffer), 4u);
  EXPECT_FALSE(reader.AtEnd());  // as feof: only a read that meets the end sets it
  EXPECT_EQ(reader.ReadLine(buffer, sizeof buffer), 0u);
  EXPECT_STREQ(buffer, "");
  EXPECT_TRUE(reader.AtEnd());
  reader.Rewind();
  EXPECT_FALSE(reader.AtEnd());
  EXPECT_EQ(reader.ReadLine(buffer, sizeof buffer), 4u);
  EXPECT_STREQ(buffer, "one\n");
  EXPECT_EQ(reader.ReadLine(buffer, 1), 0u);  // no room for a character
  EXPECT_FALSE(reader.AtEnd());
  // A read that fills the buffer exactly does not meet the end, the next does.
  CTextReader exact("abc");
  EXPECT_EQ(exact.ReadLine(buffer, 4), 3u);
  EXPECT_FALSE(exact.AtEnd());
  EXPECT_EQ(exact.ReadLine(buffer, 4), 0u);
  EXPECT_TRUE(exact.AtEnd());
}

TEST(ParseHexPairs, Pairs) {
  struct Case {
    const char* text;
    size_t capacity;
    Bytes want;
  } cases[] = {
      {"0400000001020304F2\n", 64, {0x04, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0xF2}},
      {"0400000001020304f2\n", 64, {0x04, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0xF2}},
      {"0400000001020304F2", 64, {0x04, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0xF2}},
      {"ABC\n", 64, {0xAB, 0x0C}},  // an odd digit pairs with the LF: one-digit number
      {"AB\n", 64, {0xAB}},         // LF and end of string are no pair
      {"1G", 64, {0x01}},           // digits end at the first non-digit
      {"G1", 64, {0x00}},           // no digit at the start: 0
      {"12 \n", 64, {0x12, 0x00}},  // a space before the line break still counts
      {"", 64, {}},
      {"7", 64, {}},
      {"010203", 2, {0x01, 0x02}},  // never more than the capacity
      {"0102", 0, {}},
  };
  for (const auto& c : cases) {
    uint8_t out[64];
    std::fill(std::begin(out), std::end(out), 0xEE);
    const size_t n = CHexSource::ParseHexPairs(c.text, out, c.capacity);
    EXPECT_EQ(test::Of(out, n), c.want) << c.text;
    EXPECT_EQ(out[n], 0xEE) << c.text;
  }
}

// A record line of `chars` characters before its line break: ':' and digits.
std::string RecordLine(size_t chars) {
  std::string line = ":";
  for (size_t i = 1; i < chars; ++i) line += "0123456789ABCDEF"[i % 16];
  return line;
}

class HexSourceTest : public testing::Test {
 protected:
  CHexSource source_;
};

TEST_F(HexSourceTest, ReadRecordGivesOneLineAtATime) {
  ASSERT_TRUE(
      source_.LoadPath(WriteFile(":0400000001020304F2\n\n# note\n:0400000001020304f2\n:\n")));
  EXPECT_EQ(source_.LineCount(), 5u);
  ASSERT_TRUE(source_.Rewind());
  const Bytes record = {0x04, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0xF2};
  uint8_t out[kRecordBytesMax];
  struct Step {
    Bytes bytes;
    uint32_t records_read;
  } steps[] = {
      {record, 1}, {{}, 1},  // blank line: 0, consumed
      {{}, 1},               // comment: 0, consumed
      {record, 2}, {{}, 3},  // ':' alone still counts as read
      {{}, 3},               // end of file
      {{}, 3},
  };
  for (const auto& step : steps) {
    const uint16_t n = source_.ReadRecord(out, kRecordLineMax);
    EXPECT_EQ(test::Of(out, n), step.bytes);
    EXPECT_EQ(source_.RecordsRead(), step.records_read);
  }
  ASSERT_TRUE(source_.Rewind());
  EXPECT_EQ(source_.RecordsRead(), 0u);
  EXPECT_EQ(test::Of(out, source_.ReadRecord(out, kRecordLineMax)), record);
}

TEST_F(HexSourceTest, WindowsLineEndsGiveTheSameRecordsAndLineCount) {
  const std::string lines[] = {":020000041D00DD", ":0400000001020304F2", "", ":00000001FF"};
  std::string lf, crlf;
  for (const auto& line : lines) lf += line + "\n", crlf += line + "\r\n";
  auto records_of = [&](const std::string& content) {
    EXPECT_TRUE(source_.LoadPath(WriteFile(content)));
    EXPECT_TRUE(source_.Rewind());
    std::vector<Bytes> records;
    uint8_t out[kRecordBytesMax];
    for (int i = 0; i < 6; ++i)
      records.push_back(test::Of(out, source_.ReadRecord(out, kRecordLineMax)));
    return records;
  };
  const auto from_lf = records_of(lf);
  const uint32_t lf_lines = source_.LineCount();
  EXPECT_EQ(records_of(crlf), from_lf);
  EXPECT_EQ(source_.LineCount(), lf_lines);
  EXPECT_EQ(lf_lines, 4u);
  EXPECT_EQ(from_lf[1].size(), 9u);
  EXPECT_TRUE(from_lf[2].empty());
}

TEST_F(HexSourceTest, LongLinesAtTheProgrammingLimit) {
  // 993 characters before the line break: read whole.
  // 995: cut after 994, the rest comes back as a line that gives nothing.
  ASSERT_TRUE(source_.LoadPath(WriteFile(RecordLine(993) + "\n" + RecordLine(995) + "\n:00\n")));
  ASSERT_TRUE(source_.Rewind());
  uint8_t out[kRecordBytesMax];
  EXPECT_EQ(source_.ReadRecord(out, kRecordLineMax), 496);
  EXPECT_EQ(source_.ReadRecord(out, kRecordLineMax), 496);
  EXPECT_EQ(out[495], 0xF0);  // characters 991 and 992: the last whole pair before the cut
  EXPECT_EQ(source_.ReadRecord(out, kRecordLineMax), 0);
  EXPECT_EQ(source_.ReadRecord(out, kRecordLineMax), 1);  // the line after the cut one
  EXPECT_EQ(source_.RecordsRead(), 3u);

  // The longest valid record: 255 data bytes.
  std::string line = ":FF000000";
  for (int i = 0; i < 256; ++i) line += "A5";
  ASSERT_TRUE(source_.LoadPath(WriteFile(line + "\r\n")));
  ASSERT_TRUE(source_.Rewind());
  EXPECT_EQ(source_.ReadRecord(out, kRecordLineMax), 260);
  EXPECT_EQ(out[259], 0xA5);
}

TEST_F(HexSourceTest, LineCountReadsInPiecesOf254) {
  struct Case {
    std::string content;
    uint32_t lines;
  } cases[] = {
      {"", 0},
      {"\n", 1},
      {"a\nb", 2},  // last line without a break
      {"a\r\nb\r\n", 2},
      {std::string(253, 'x') + "\n", 1},
      {std::string(254, 'x') + "\n", 2},  // 254 characters, then the break alone
      {std::string(600, 'x') + "\n", 3},
      {"a\nb\n\x1A"
       "c\nd\ne\n",
       2},  // nothing after Ctrl-Z counts
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(source_.LoadPath(WriteFile(c.content)));
    EXPECT_EQ(source_.LineCount(), c.lines) << c.content.size();
  }
}

TEST_F(HexSourceTest, CtrlZEndsTheRecords) {
  ASSERT_TRUE(source_.LoadPath(WriteFile(":00000001FF\n\x1A:0400000001020304F2\n")));
  ASSERT_TRUE(source_.Rewind());
  uint8_t out[kRecordBytesMax];
  EXPECT_EQ(source_.ReadRecord(out, kRecordLineMax), 5);
  EXPECT_EQ(source_.ReadRecord(out, kRecordLineMax), 0);
  EXPECT_EQ(source_.ReadRecord(out, kRecordLineMax), 0);
  EXPECT_EQ(source_.RecordsRead(), 1u);
}

TEST_F(HexSourceTest, LoadCancelFailureAndReplacement) {
  const std::string first = WriteFile(":00000001FF\n\n\n");
  ASSERT_TRUE(source_.LoadPath(first));
  EXPECT_TRUE(source_.IsOpen());
  EXPECT_EQ(source_.LineCount(), 3u);
  EXPECT_EQ(source_.PathName(), first);
  EXPECT_EQ(source_.FileName(), LastPart(first));
  EXPECT_THAT(source_.FileName(), Not(HasSubstr("/")));

  // Cancelled: nothing changes, and the file is still usable.
  EXPECT_FALSE(source_.Load([] { return std::optional<std::string>(); }));
  EXPECT_TRUE(source_.IsOpen());
  EXPECT_EQ(source_.PathName(), first);
  EXPECT_EQ(source_.LineCount(), 3u);
  ASSERT_TRUE(source_.Rewind());
  uint8_t out[kRecordBytesMax];
  EXPECT_EQ(source_.ReadRecord(out, kRecordLineMax), 5);

  // A second file replaces the first, line count included.
  const std::string second = WriteFile(":00000001FF\n");
  ASSERT_TRUE(source_.LoadPath(second));
  EXPECT_EQ(source_.LineCount(), 1u);
  EXPECT_EQ(source_.PathName(), second);

  // A name that cannot be opened: no file open, new names, old line count.
  const std::string missing = testing::TempDir() + "/halvor-missing/gone.hex";
  EXPECT_FALSE(source_.LoadPath(missing));
  EXPECT_FALSE(source_.IsOpen());
  EXPECT_EQ(source_.PathName(), missing);
  EXPECT_EQ(source_.FileName(), "gone.hex");
  EXPECT_EQ(source_.LineCount(), 1u);
  EXPECT_FALSE(source_.Rewind());
  EXPECT_EQ(source_.ReadRecord(out, kRecordLineMax), 0);

  EXPECT_FALSE(source_.LoadPath(testing::TempDir()));  // a folder is no hex file
  EXPECT_FALSE(source_.IsOpen());
}

// A snapshot read before is the source's text without a read of its own:
// a file rewritten on disk meanwhile changes nothing, not even on the read
// that starts a run; Close lets it go like a file.
TEST_F(HexSourceTest, HeldSnapshotIsNeverReadAgain) {
  const std::string path = WriteFile(":0400000001020304F2\n:00000001FF\n");
  CHexSource reader;
  ASSERT_TRUE(reader.LoadPath(path));
  const std::shared_ptr<const CHexSnapshot> snapshot = reader.Snapshot();
  WriteFile(":00000001FF\n", LastPart(path));

  source_.Hold(path, snapshot);
  EXPECT_TRUE(source_.IsOpen());
  EXPECT_EQ(source_.PathName(), path);
  EXPECT_EQ(source_.FileName(), LastPart(path));
  ASSERT_TRUE(source_.TakeSnapshot());
  EXPECT_EQ(source_.LoadError(), 0);
  EXPECT_EQ(source_.Snapshot(), snapshot);
  EXPECT_EQ(source_.LineCount(), 2u);
  ASSERT_TRUE(source_.Rewind());
  uint8_t out[kRecordBytesMax];
  EXPECT_EQ(test::Of(out, source_.ReadRecord(out, kRecordLineMax)),
            (Bytes{0x04, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0xF2}));

  source_.Close();
  EXPECT_FALSE(source_.IsOpen());
  EXPECT_FALSE(source_.TakeSnapshot());
  EXPECT_EQ(source_.LineCount(), 2u);  // the last file's, as after any Close
}

// A build tool replaces its output by renaming a new file over it. That
// works while the file is loaded, again and again: on Windows, which refuses
// to rename over a file that a handle holds open, because no handle is kept
// between reads there. Each read takes the file that has the name then.
TEST_F(HexSourceTest, ANewFileRenamedOverTheLoadedOneIsWhatTheNextReadTakes) {
  const std::string one = ":0400000001020304F2\n:00000001FF\n";
  const std::string two = ":0400000011121314B2\n:00000001FF\n";
  // The platform's way, and the one without a handle kept wherever the
  // tests run.
  for (const bool platform : {true, false}) {
    SCOPED_TRACE(platform ? "the platform's way" : "closed between reads");
    CHexSource source;
    if (!platform) source.set_keep_open(false);
    const std::string path = WriteFile(one, "renamed-over.hex");
    ASSERT_TRUE(source.LoadPath(path));
    for (const std::string& content : {two, one}) {
      const std::string fresh = WriteFile(content, "renamed-over.hex.new");
      std::error_code renamed;
      std::filesystem::rename(fresh, path, renamed);
      ASSERT_FALSE(renamed) << renamed.message();
      ASSERT_TRUE(source.TakeSnapshot());
      EXPECT_EQ(source.Snapshot()->Text(), content);
    }
  }
}

// Where no handle is kept between reads (Windows' way, tried here wherever
// the tests run), a file that is gone, or whose name something else took,
// sends the text as it was last read: the file as loaded, never nothing and
// never a mixture. Without such a text (the last read failed) the read is
// refused with the reason; a file back under the name is read again.
TEST_F(HexSourceTest, ClosedBetweenReadsAFileGoneSendsItsTextAsLastRead) {
  const std::string a = ":0400000001020304F2\n:00000001FF\n";
  const std::string b = ":0400000011121314B2\n:00000001FF\n";
  const std::string c = ":00000001FF\n";
  source_.set_keep_open(false);
  const std::string path = WriteFile(a, "gone.hex");
  ASSERT_TRUE(source_.LoadPath(path));

  // Rewritten in place after that read, then deleted: a handle kept open
  // would read `b` now; the text read last is `a`.
  WriteFile(b, LastPart(path));
  ASSERT_TRUE(std::filesystem::remove(path));
  ASSERT_TRUE(source_.TakeSnapshot());
  EXPECT_EQ(source_.LoadError(), 0);
  EXPECT_TRUE(source_.IsOpen());
  EXPECT_EQ(source_.Snapshot()->Text(), a);
  EXPECT_TRUE(source_.AtEnd());  // as after a read: the first batch rewinds
  ASSERT_TRUE(source_.Rewind());
  uint8_t out[kRecordBytesMax];
  EXPECT_EQ(test::Of(out, source_.ReadRecord(out, kRecordLineMax)),
            (Bytes{0x04, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0xF2}));

  // A folder has its name.
  ASSERT_TRUE(std::filesystem::create_directory(path));
  ASSERT_TRUE(source_.TakeSnapshot());
  EXPECT_EQ(source_.Snapshot()->Text(), a);
  ASSERT_TRUE(std::filesystem::remove(path));

  // A file by that name again: read by its name.
  WriteFile(b, LastPart(path));
  ASSERT_TRUE(source_.TakeSnapshot());
  EXPECT_EQ(source_.Snapshot()->Text(), b);

  // A read that fails leaves no text (the file never holds still long
  // enough for this timing, with no look at who writes it)...
  source_.set_read_timing({&SystemClock(), 60'000, 0, false});
  EXPECT_FALSE(source_.TakeSnapshot());
  EXPECT_EQ(source_.LoadError(), kErrorChangedWhileRead);
  EXPECT_EQ(source_.Snapshot()->Text(), "");
  EXPECT_TRUE(source_.IsOpen());
  source_.set_read_timing(ReadTiming{});
  // ... so a file gone after it is refused, with why.
  ASSERT_TRUE(std::filesystem::remove(path));
  EXPECT_FALSE(source_.TakeSnapshot());
  EXPECT_EQ(source_.LoadError(), ENOENT);
  EXPECT_EQ(source_.Snapshot()->Text(), "");
  EXPECT_TRUE(source_.IsOpen());
  EXPECT_FALSE(source_.TakeSnapshot());
  EXPECT_EQ(source_.LoadError(), ENOENT);

  // Back again: read.
  WriteFile(c, LastPart(path));
  ASSERT_TRUE(source_.TakeSnapshot());
  EXPECT_EQ(source_.LoadError(), 0);
  EXPECT_EQ(source_.Snapshot()->Text(), c);

  // Closed: nothing is read any more, whatever the name holds.
  source_.Close();
  EXPECT_FALSE(source_.IsOpen());
  EXPECT_FALSE(source_.TakeSnapshot());
  EXPECT_EQ(source_.LoadError(), EBADF);
  std::filesystem::remove(path);
}

TEST_F(HexSourceTest, EmbeddedNulEndsTheTextOfItsLine) {
  using namespace std::string_literals;
  ASSERT_TRUE(
      source_.LoadPath(WriteFile(":0102\0"
                                 "0304\n:05\n"s)));
  ASSERT_TRUE(source_.Rewind());
  uint8_t out[kRecordBytesMax];
  EXPECT_EQ(test::Of(out, source_.ReadRecord(out, kRecordLineMax)), (Bytes{0x01, 0x02}));
  EXPECT_EQ(test::Of(out, source_.ReadRecord(out, kRecordLineMax)), (Bytes{0x05}));
}

// A byte-order mark at the start and blanks after a record's last digit pair
// belong to no record: such files give what their clean twins give.
TEST_F(HexSourceTest, ByteOrderMarkAndTrailingBlanksChangeNoRecord) {
  const std::vector<std::string> lines = {":020000041D00DD", ":0400000001020304F2",
                                          ":03001000AABBCC", ":00000001FF"};
  auto with = [&](const std::string& start, const std::string& blanks) {
    std::string content = start;
    for (const auto& line : lines) content += line + blanks + "\r\n";
    return content;
  };
  struct Outcome {
    std::vector<Bytes> records;
    ImageResult image;
    uint32_t line_count;
  };
  auto outcome_of = [&](const std::string& content) {
    Outcome o;
    EXPECT_TRUE(source_.LoadPath(WriteFile(content)));
    EXPECT_TRUE(source_.Rewind());
    uint8_t out[kRecordBytesMax];
    while (!source_.AtEnd())
      o.records.push_back(test::Of(out, source_.ReadRecord(out, kRecordLineMax)));
    o.image = source_.BuildImage();
    o.line_count = source_.LineCount();
    return o;
  };
  const Outcome clean = outcome_of(with("", ""));
  ASSERT_EQ(clean.records.size(), 5u);  // four records, then the read that meets the end
  EXPECT_EQ(clean.records[2], (Bytes{0x03, 0x00, 0x10, 0x00, 0xAA, 0xBB, 0xCC}));
  for (const auto& [start, blanks] : std::vector<std::pair<std::string, std::string>>{
           {"\xEF\xBB\xBF", ""}, {"", " "}, {"", "\t \t"}, {"", "\r"}, {"\xEF\xBB\xBF", " \r\r"}}) {
    SCOPED_TRACE(testing::PrintToString(start + blanks));
    const Outcome twin = outcome_of(with(start, blanks));
    EXPECT_EQ(twin.records, clean.records);
    EXPECT_EQ(twin.image.start, clean.image.start);
    EXPECT_EQ(twin.image.length, clean.image.length);
    EXPECT_EQ(twin.image.checksum, clean.image.checksum);
    EXPECT_EQ(twin.line_count, clean.line_count);
  }
  // Only blanks at the end go: one inside a record still reads as it did.
  ASSERT_TRUE(source_.LoadPath(WriteFile(":0102 03\n:0A\t\n")));
  ASSERT_TRUE(source_.Rewind());
  uint8_t out[kRecordBytesMax];
  EXPECT_EQ(test::Of(out, source_.ReadRecord(out, kRecordLineMax)),
            (Bytes{0x01, 0x02, 0x00, 0x03}));
  EXPECT_EQ(test::Of(out, source_.ReadRecord(out, kRecordLineMax)), (Bytes{0x0A}));
}

}  // namespace
}  // namespace halvor
