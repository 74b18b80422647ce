#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "util/bytes.h"
#include "util/cli_runner.h"
#include "util/reference_crc.h"
#include "util/temp_file.h"

namespace halvor {
namespace {

using ::testing::HasSubstr;

using test::CliRun;
using test::RunCli;

using test::Quoted;

int Lines(const std::string& text) {
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

TEST(CliImage, PrintsRangeAndChecksum) {
  // 16 bytes 00..0F at 0x1D000000, which the device places at 0x9D000000.
  const std::string file = test::WriteFile(
      ":020000041D00DD\n:10000000000102030405060708090A0B0C0D0E0F78\n:00000001FF\n");
  test::Bytes bytes;
  for (uint8_t i = 0; i < 16; ++i) bytes.push_back(i);
  char want[64];
  std::snprintf(want, sizeof want, "start=0x9D000000 length=16 checksum=0x%04X\n",
                test::ReferenceCrc(bytes));
  const CliRun run = RunCli("image " + Quoted(file));
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.out, want);
  EXPECT_EQ(run.err, "");
}

// The line is printed as BuildImage gives it whatever the file holds, but a
// file that check or program would turn down is no image to rely on: said on
// stderr, exit 1.
TEST(CliImage, AFileWithProblemsPrintsItsLineAndSaysSo) {
  char nothing[64];
  std::snprintf(nothing, sizeof nothing, "start=0xFFFFFFFC length=4 checksum=0x%04X\n",
                test::ReferenceCrc(test::Bytes(4, 0xFF)));
  std::string utf16 = "\xFF\xFE";  // as a Windows editor saves ":00000001FF"
  for (char c : std::string(":00000001FF\r\n")) utf16 += std::string{c, '\0'};
  struct Case {
    const char* name;
    std::string content;
    std::string out;  // empty: not compared
    size_t problems;
  } cases[] = {
      {"empty", "", nothing, 2},  // nothing for the flash, and no end-of-file record
      {"utf16", utf16, nothing, 4},
      {"end record only", ":00000001FF\n", nothing, 1},
      {"a bad checksum", ":020000041D00DD\n:0400000001020304F3\n:00000001FF\n", "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = test::WriteFile(c.content);
    const CliRun run = RunCli("image " + Quoted(file));
    EXPECT_EQ(run.code, 1);
    if (!c.out.empty()) {
      EXPECT_EQ(run.out, c.out);
    }
    EXPECT_EQ(Lines(run.out), 1);
    EXPECT_EQ(run.err, "halvor-cli: " + file + " has " + std::to_string(c.problems) +
                           (c.problems == 1 ? " problem" : " problems") + "; halvor-cli check " +
                           file + (c.problems == 1 ? " lists it\n" : " lists them\n"));
  }
}

TEST(CliImage, ErrorsAreOneLineOnStderrAndExitCode2) {
  const std::string missing = testing::TempDir() + "halvor-no-such.hex";
  const std::string cases[] = {
      "image " + Quoted(missing),
      "image " + Quoted(testing::TempDir()),
      "image /dev/null",
      "",
      "image",
      "image a.hex b.hex",
      "flash a.hex",
      "--bogus image a.hex",
  };
  for (const auto& arguments : cases) {
    SCOPED_TRACE(arguments);
    const CliRun run = RunCli(arguments);
    EXPECT_EQ(run.code, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(Lines(run.err), 1) << run.err;
    EXPECT_EQ(run.err.rfind("halvor-cli: ", 0), 0u) << run.err;
  }
  const CliRun run = RunCli("image " + Quoted(missing));
  EXPECT_THAT(run.err, HasSubstr("cannot open " + missing));
}

// A FIFO is refused at once: opened for reading it would wait for a writer
// for ever. The child gets a deadline so that a hang fails the test instead
// of stalling the suite.
TEST(CliImage, AFifoIsRefusedAtOnce) {
  const std::string fifo = testing::TempDir() + "halvor_cli_fifo_" + std::to_string(getpid());
  unlink(fifo.c_str());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& arguments : {"image " + Quoted(fifo), "check " + Quoted(fifo),
                                       "program " + Quoted(fifo) + " --simulate"}) {
    SCOPED_TRACE(arguments);
    const CliRun run = RunCli(arguments, "timeout 60 ");
    EXPECT_EQ(run.code, 2);  // 124 would be the deadline
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "halvor-cli: cannot open " + fifo + ": not a regular file\n");
  }
  unlink(fifo.c_str());
}

TEST(CliImage, HelpIsNoError) {
  for (const char* arguments : {"--help", "image --help"}) {
    SCOPED_TRACE(arguments);
    const CliRun run = RunCli(arguments);
    EXPECT_EQ(run.code, 0);
    EXPECT_THAT(run.out, HasSubstr("image"));
  }
}

}  // namespace
}  // namespace halvor
