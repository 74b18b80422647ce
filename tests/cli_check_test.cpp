// `halvor-cli check FILE` as a script sees it: problem lines, one summary
// line, and the exit code.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "util/cli_runner.h"
#include "util/hex_writer.h"
#include "util/temp_file.h"

namespace halvor {
namespace {

using test::CliRun;
using test::RunCli;
using testing::HasSubstr;
using testing::MatchesRegex;
using testing::Not;

using test::Quoted;

// The file's SHA-256 as coreutils computes it.
std::string Sha256Of(const std::string& path) {
  std::FILE* pipe = popen(("sha256sum " + Quoted(path)).c_str(), "r");
  char digest[65] = {};
  EXPECT_NE(pipe, nullptr);
  if (pipe == nullptr) return "";
  EXPECT_EQ(std::fscanf(pipe, "%64s", digest), 1);
  pclose(pipe);
  return digest;
}

TEST(CliCheck, ACleanFileGivesOnlyTheSummaryAndExit0) {
  const std::string file = std::string(HALVOR_TEST_DATA) + "/srec_32_per_line.hex";
  const CliRun run = RunCli("check " + Quoted(file));
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.err, "");
  // 777 bytes at 0x9D123457: start rounded down, end widened by its remainder.
  CliRun image = RunCli("image " + Quoted(file));
  ASSERT_EQ(image.code, 0);
  image.out.pop_back();
  EXPECT_EQ(run.out, "records=27 data=777 " + image.out + " sha256=" + Sha256Of(file) + "\n");
}

TEST(CliCheck, EveryProblemThenTheSummaryAndExit1) {
  std::string content = test::HexLine(0x04, 0, {0x1D, 0x00}) + "\n";
  for (int i = 0; i < 12; ++i) {
    std::string line = test::HexLine(0x00, static_cast<uint16_t>(i * 4), {1, 2, 3, 4});
    line.back() = line.back() == '0' ? '1' : '0';  // every checksum off by one digit
    content += line + "\n";
  }
  content += ":00000001FF\n";
  const std::string file = test::WriteFile(content);
  const CliRun run = RunCli("check " + Quoted(file));
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.err, "");
  std::vector<std::string> lines;
  for (size_t at = 0, lf; (lf = run.out.find('\n', at)) != std::string::npos; at = lf + 1) {
    lines.push_back(run.out.substr(at, lf - at));
  }
  ASSERT_EQ(lines.size(), 13u) << run.out;  // all of them, not the first ten
  for (int i = 0; i < 12; ++i) {
    EXPECT_THAT(lines[i], MatchesRegex(file + ":" + std::to_string(i + 2) +
                                       ": checksum is 0x[0-9A-F]{2}, the record's bytes give "
                                       "0x[0-9A-F]{2}"));
  }
  EXPECT_THAT(lines[12], MatchesRegex("records=14 data=48 start=0x9D000000 length=48 "
                                      "checksum=0x[0-9A-F]{4} sha256=[0-9a-f]{64}"));
}

TEST(CliCheck, BootFlashNotesGoToStderrAndAreNoProblem) {
  const std::string file = test::WriteFile(test::HexLine(0x04, 0, {0x1D, 0x00}) + "\n" +
                                           test::HexLine(0x00, 0, {1, 2, 3, 4}) + "\n" +
                                           test::HexLine(0x04, 0, {0x1F, 0xC0}) + "\n" +
                                           test::HexLine(0x00, 0x2FF0, {5, 6}) + "\n:00000001FF\n");
  const CliRun run = RunCli("check " + Quoted(file));
  EXPECT_EQ(run.code, 0);
  EXPECT_THAT(run.out, MatchesRegex("records=5 data=6 start=0x9D000000 length=4 [^\n]*\n"));
  EXPECT_EQ(run.err, file +
                         ":4: note: 1 data record for 0x9FC02FF0-0x9FC02FF1 (the boot flash) is "
                         "not written by the bootloader\n");
}

// A file with no data gives no range: the summary leaves it out (in JSON
// null) rather than print the one the computation leaves, and a file that
// plainly is a raw binary is pointed at --base.
TEST(CliCheck, AFileWithNoDataShowsNoRangeAndABinaryIsPointedAtBase) {
  const std::string hint =
      " (it looks like a raw binary: --base ADDRESS reads it as one, its first byte at ADDRESS)";
  struct Case {
    const char* name;
    std::string content;
    std::string says;  // on stderr, after "nothing to image in FILE"
  } cases[] = {
      {"empty", "", ": it has no data record"},
      {"end record only", ":00000001FF\n", ": it has no data record"},
      {"a vector table", std::string("\x00\x20\x00\x20\xF0\x5F\x01\x00", 8),
       ": it has no data record" + hint},
      {"only the boot flash", ":020000041FC01B\n:0400000001020304F2\n:00000001FF\n",
       ": its data records are all for the boot flash, which the bootloader does not write"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = test::WriteFile(c.content);
    const CliRun run = RunCli("check " + Quoted(file));
    EXPECT_EQ(run.code, 1);
    EXPECT_THAT(test::LastLine(run.out),
                MatchesRegex("records=[0-9]+ data=[0-9]+ sha256=[0-9a-f]{64}"));
    EXPECT_THAT(run.out, Not(HasSubstr("start=")));
    EXPECT_THAT(run.err, HasSubstr("nothing to image in " + file + c.says + "\n"));
    const CliRun json = RunCli("check --json " + Quoted(file));
    const std::string last = json.out.substr(json.out.rfind("{\"event\":\"result\""));
    EXPECT_THAT(last, HasSubstr("\"start\":null,\"length\":null,\"checksum\":null"));
  }
  // Read as what it is, the binary has a range.
  const std::string binary = test::WriteFile(cases[2].content);
  const CliRun read = RunCli("check " + Quoted(binary) + " --base 0x9D000000");
  EXPECT_EQ(read.code, 0) << read.err;
  EXPECT_THAT(read.out, HasSubstr("start=0x9D000000 length=8 "));
}

TEST(CliCheck, AnUnreadableFileIsOneLineOnStderrAndExit2) {
  const std::string missing = testing::TempDir() + "halvor-no-such.hex";
  struct Case {
    std::string path;
    std::string reason;
  } cases[] = {
      {missing, "No such file or directory"},
      {testing::TempDir(), "Is a directory"},
      {"/dev/null", "not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const CliRun run = RunCli("check " + Quoted(c.path));
    EXPECT_EQ(run.code, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "halvor-cli: cannot open " + c.path + ": " + c.reason + "\n");
  }
}

}  // namespace
}  // namespace halvor
