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
using testing::MatchesRegex;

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
