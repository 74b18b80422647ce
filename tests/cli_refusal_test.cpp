// A file with problems as `program` and `verify` meet it: turned down before
// the device is even opened, unless --force sends it as it stands; and what
// `verify` prints.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/cli_runner.h"
#include "util/hex_writer.h"
#include "util/temp_file.h"

namespace halvor {
namespace {

using test::CliRun;
using test::RunCli;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

using test::Quoted;

// `bad` records with a checksum one digit off among good ones.
std::string FileWithBadChecksums(int bad, const std::string& name) {
  std::string content = test::Linear(0x1D00) + "\n";
  for (int i = 0; i < 14; ++i) {
    std::string line = test::HexLine(0x00, static_cast<uint16_t>(i * 4), {1, 2, 3, 4});
    if (i < bad) line.back() = line.back() == '0' ? '1' : '0';
    content += line + "\n";
  }
  return test::WriteFile(content + test::EndOfFile() + "\n", name);
}

// Ten problems at most, then how many more, then one line that says what
// happened; on stdout only the session's own line: no version request, so
// the device was never opened.
TEST(CliRefusal, ProgramAndVerifyTurnDownAFileWithProblemsBeforeTheDevice) {
  const std::string file = FileWithBadChecksums(12, "twelve.hex");
  struct Case {
    const char* command;
    const char* stdout_line;
    const char* last;
  } cases[] = {
      {"program", "Hex file has problems and was not programmed",
       "has 12 problems and was not programmed; --force sends it as it stands"},
      {"verify", "Hex file has problems and was not verified",
       "has 12 problems and was not verified; --force verifies it as it stands"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const CliRun run = RunCli(std::string(c.command) + " " + Quoted(file) + " --simulate");
    EXPECT_EQ(run.code, 2);
    EXPECT_EQ(run.out, std::string(c.stdout_line) + "\n");
    const std::vector<std::string> lines = test::SplitLines(run.err);
    ASSERT_EQ(lines.size(), 12u) << run.err;
    for (int i = 0; i < 10; ++i) {
      EXPECT_THAT(lines[i], MatchesRegex(file + ":" + std::to_string(i + 2) + ": checksum is .*"));
    }
    EXPECT_EQ(lines[10], "\u2026 and 2 more");
    EXPECT_EQ(lines[11], "halvor-cli: " + file + " " + c.last);
  }
}

// --force sends the file as it stands; its problems are still printed.
TEST(CliRefusal, ForceSendsTheFileAsItStands) {
  const std::string file = FileWithBadChecksums(1, "one.hex");
  const std::string flash = test::WriteFile("", "one.bin");
  const CliRun run =
      RunCli("program " + Quoted(file) + " --force --simulate --sim-flash-out " + Quoted(flash));
  EXPECT_EQ(run.code, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("Verification successfull. Starting application\n"));
  EXPECT_THAT(test::SplitLines(run.err),
              ElementsAre(MatchesRegex(file + ":2: checksum is .*"),
                          "halvor-cli: warning: " + file +
                              " has 1 problem; sending it as it stands (--force)",
                          "Opened sim:HidRaw-7A31-0005 (port 1-1.1, serial SIM0001)"));
  EXPECT_EQ(test::ReadFile(flash).substr(0, 4), std::string("\x01\x02\x03\x04", 4));
}

// A file with nothing for the flash is turned down before the device too,
// and the check says why: here a blank before the only 04 record's ':' puts
// the data under base 0, outside the flash.
TEST(CliRefusal, NothingToProgramSaysWhichLinesAreToBlame) {
  std::string content = " ";
  content +=
      test::Lines({test::Linear(0x1D00), test::HexLine(0x00, 0, {1, 2, 3, 4}), test::EndOfFile()});
  const std::string file = test::WriteFile(content, "blank.hex");
  for (const std::string command : {"program", "verify"}) {
    SCOPED_TRACE(command);
    const CliRun run = RunCli(command + " " + Quoted(file) + " --simulate");
    EXPECT_EQ(run.code, 2);
    EXPECT_EQ(run.out, "Hex file has no data for the program flash\n");
    EXPECT_THAT(
        test::SplitLines(run.err),
        ElementsAre(MatchesRegex(file + ":1: not a record: blanks before its ':'.*"),
                    MatchesRegex(file + ":1: nothing for the program flash: .*"),
                    MatchesRegex(file + ":2: data for 0x80000000-0x80000003 lies outside .*"),
                    "halvor-cli: nothing to " + command + " in " + file));
  }
}

// A fresh simulated device is erased: verify asks for the version and the
// checksum, and says where it differs; the demo's 384 bytes are two blocks
// that touch, so one range.
TEST(CliVerify, AgainstAnErasedDeviceSaysWhereItDiffers) {
  const std::string demo = std::string(HALVOR_EXAMPLES) + "/demo.hex";
  const std::string flash = test::WriteFile("", "verify.bin");
  const CliRun run =
      RunCli("verify " + Quoted(demo) + " --simulate --sim-flash-out " + Quoted(flash));
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.out,
            "Please reset device and invoke bootloader\nDevice connected\n"
            "Bootloader Firmware Version: 1.2\nVerification failed\n"
            "Differs at 0x9D000000-0x9D00017F\n");
  EXPECT_EQ(run.err,
            "Opened sim:HidRaw-7A31-0005 (port 1-1.1, serial SIM0001)\n"
            "halvor-cli: verification failed\n");
  // Nothing was written: still erased throughout.
  EXPECT_EQ(test::ReadFile(flash), std::string(0x500000, '\xFF'));
}

}  // namespace
}  // namespace halvor
