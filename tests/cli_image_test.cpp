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
using ::testing::Not;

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

// A file that check or program would turn down is no image to rely on:
// said on stderr, exit 1. A file that gives no range at all prints none on
// stdout (rather than the one the computation leaves, 0xFFFFFFFC), and says
// why, pointing at --base for a file that plainly is a raw binary.
TEST(CliImage, AFileWithProblemsPrintsItsLineAndSaysSo) {
  std::string utf16 = "\xFF\xFE";  // as a Windows editor saves ":00000001FF"
  for (char c : std::string(":00000001FF\r\n")) utf16 += std::string{c, '\0'};
  const std::string raw("\x00\x20\x00\x20\xF0\x5F\x01\x00", 8);  // a vector table
  const std::string none = ": it has no data record";
  struct Case {
    const char* name;
    std::string content;
    std::string out;      // "-": not compared
    std::string nothing;  // what the line that says there is nothing to image ends with
    size_t problems;
  } cases[] = {
      {"empty", "", "", none, 2},  // nothing for the flash, and no end-of-file record
      {"utf16", utf16, "", none, 4},
      {"end record only", ":00000001FF\n", "", none, 1},
      {"a raw binary", raw, "",
       none + " (it looks like a raw binary: --base ADDRESS reads it as one, its first byte at "
              "ADDRESS)",
       3},
      {"only data for the boot flash", ":020000041FC01B\n:0400000001020304F2\n:00000001FF\n", "",
       ": its data records are all for the boot flash, which the bootloader does not write", 1},
      {"a bad checksum", ":020000041D00DD\n:0400000001020304F3\n:00000001FF\n", "-", "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = test::WriteFile(c.content);
    const CliRun run = RunCli("image " + Quoted(file));
    EXPECT_EQ(run.code, 1);
    if (c.out != "-") {
      EXPECT_EQ(run.out, c.out);
    } else {
      EXPECT_EQ(Lines(run.out), 1);
    }
    EXPECT_THAT(run.out, Not(HasSubstr("0xFFFFFFFC")));
    const std::string said =
        c.nothing.empty() ? "" : "halvor-cli: nothing to image in " + file + c.nothing + "\n";
    EXPECT_THAT(run.err, HasSubstr(said));
    EXPECT_THAT(run.err,
                HasSubstr("halvor-cli: " + file + " has " + std::to_string(c.problems) +
                          (c.problems == 1 ? " problem" : " problems") + "; halvor-cli check " +
                          file + (c.problems == 1 ? " lists it\n" : " lists them\n")));
  }
}

// The hint names a command to paste: a path that would come apart in the
// shell is quoted as the shell wants it.
TEST(CliImage, TheHintQuotesAPathThatTheShellWouldSplit) {
  const std::string bad = ":020000041D00DD\n:0400000001020304F3\n:00000001FF\n";
  for (const char* name : {"fw v2.hex", "fw'n.hex", "Ø fw (2).hex"}) {
    SCOPED_TRACE(name);
    const std::string file = test::WriteFile(bad, name);
    const CliRun run = RunCli("image " + Quoted(file));
    EXPECT_EQ(run.code, 1);
    EXPECT_THAT(run.err, Not(HasSubstr("check " + file + " lists"))) << run.err;
    // Pasted into a shell as printed, the command checks that file.
    const std::string command = "halvor-cli check ";
    const size_t at = run.err.find(command);
    const size_t end = run.err.find(" lists it\n");
    ASSERT_TRUE(at != std::string::npos && end != std::string::npos) << run.err;
    const std::string pasted = run.err.substr(at + command.size(), end - at - command.size());
    const CliRun check = RunCli("check " + pasted);
    EXPECT_EQ(check.code, 1) << pasted << "\n" << check.err;
    EXPECT_THAT(check.out, HasSubstr("checksum is 0xF3")) << pasted;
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
