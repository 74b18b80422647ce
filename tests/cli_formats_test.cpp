// The firmware as the toolchain leaves it, through halvor-cli: ELF files,
// S-records and a raw binary with --base give, through image, check and a
// simulated program run, the flash of objcopy's Intel HEX of the same
// executable (tests/formats/make_format_fixtures.sh, run by the build).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "util/cli_runner.h"
#include "util/json_lines.h"
#include "util/temp_file.h"

namespace halvor {
namespace {

using test::CliRun;
using test::JsonLines;
using test::Quoted;
using test::RunCli;
using ::testing::HasSubstr;

// The path is quoted for the shell, since RunCli runs a command line.
std::string Fixture(const std::string& name) {
  return Quoted(std::string(HALVOR_FORMAT_FIXTURES) + "/" + name);
}

struct Form {
  const char* args;    // the file and its options
  const char* format;  // as the output names it
};

// Every form is made from the executable that fw32.hex comes from. The two binaries give the same
// base, 2634022912 being 0x9D000000, the second with --format bin said outright.
const Form kForms[] = {
    {"fw32.elf", "elf"},
    {"fw64be.elf", "elf"},
    {"fw32.srec", "srec"},
    {"fw32_s3_len8.srec", "srec"},
    {"fw32_cat.srec", "srec"},
    {"fw32.bin --base 0x9D000000", "bin"},
    {"fw32.bin --format bin --base 2634022912", "bin"},
};

// Only the first word, the file, is made a fixture path, and the options after it are kept as they
// are. For example, "fw32.bin --base 0x9D000000" becomes the quoted fw32.bin path followed by "
// --base 0x9D000000".
std::string Args(const Form& form) {
  const std::string args = form.args;
  const size_t space = args.find(' ');
  return Fixture(args.substr(0, space)) + (space == std::string::npos ? "" : args.substr(space));
}

TEST(CliFormats, ImageAndCheckGiveObjcopysRangeAndNameTheFormat) {
  // Every other form must print this Intel HEX line, with only " format=X" added.
  const CliRun reference = RunCli("image " + Fixture("fw32.hex"));
  ASSERT_EQ(reference.code, 0) << reference.err;
  // Intel HEX output stays as it always was.
  EXPECT_THAT(reference.out, Not(HasSubstr("format=")));
  for (const Form& form : kForms) {
    SCOPED_TRACE(form.args);
    const CliRun image = RunCli("image " + Args(form));
    EXPECT_EQ(image.code, 0) << image.err;
    // The reference's newline is dropped before the format is added, so "…checksum=0x….\n" becomes
    // "…checksum=0x…. format=elf\n".
    EXPECT_EQ(image.out,
              reference.out.substr(0, reference.out.size() - 1) + " format=" + form.format + "\n");
    const CliRun check = RunCli("check " + Args(form));
    EXPECT_EQ(check.code, 0) << check.out;
    EXPECT_THAT(check.out, HasSubstr(std::string(" format=") + form.format + "\n"));
    const CliRun json = RunCli("check --json " + Args(form));
    // The first line of the JSON output carries the format.
    const nlohmann::json result = nlohmann::json::parse(json.out.substr(0, json.out.find('\n')));
    EXPECT_EQ(result["format"], form.format);
  }
}

TEST(CliFormats, ProgramWritesTheFlashOfObjcopysIntelHex) {
  // The flash left by programming objcopy's Intel HEX on a simulated device is what every other
  // form must leave.
  const std::string reference = test::WriteFile("", "formats-reference.flash");
  ASSERT_EQ(RunCli("program -q --simulate --sim-flash-out " + Quoted(reference) + " " +
                   Fixture("fw32.hex"))
                .code,
            0);
  const std::string flash = test::ReadFile(reference);
  ASSERT_EQ(flash.size(), 0x500000u);
  // One audit file is shared by all forms. Each run appends a record, so the last line is the run
  // just made.
  const std::string audit = test::WriteFile("", "formats.audit");
  for (const Form& form : kForms) {
    SCOPED_TRACE(form.args);
    const std::string out = test::WriteFile("", "formats.flash");
    const CliRun run = RunCli("program --json --simulate --sim-flash-out " + Quoted(out) +
                              " --audit " + Quoted(audit) + " " + Args(form));
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_TRUE(test::ReadFile(out) == flash);
    EXPECT_THAT(run.out, HasSubstr(std::string("\"format\":\"") + form.format + "\""));
    const std::string log = test::ReadFile(audit);
    // Searching back from size - 2 skips the final newline and finds the one before the last
    // record. For "A\nB\n" it finds index 1, leaving "B\n".
    const std::string last = log.substr(log.rfind('\n', log.size() - 2) + 1);
    EXPECT_EQ(nlohmann::json::parse(last)["format"], form.format);
  }
  // Joined into longer records, the same flash.
  const std::string out = test::WriteFile("", "formats-packed.flash");
  // --pack joins data into longer records, yet must leave byte for byte the same flash.
  EXPECT_EQ(RunCli("program -q --pack --simulate --sim-flash-out " + Quoted(out) + " " +
                   Fixture("fw32.elf"))
                .code,
            0);
  EXPECT_TRUE(test::ReadFile(out) == flash);
}

TEST(CliFormats, WrongOrMissingFormatOptionsAreUsageErrors) {
  struct Case {
    const char* args;
    const char* says;
  };
  // The cases are --format bin without a base, a format name that is not one of the five, --base
  // with an explicit non-binary format, a base past 32 bits, and a negative base.
  const Case cases[] = {
      {"image FILE --format bin", "--format bin needs --base ADDRESS"},
      {"check FILE --format hex", "--format must be ihex, elf, srec, bin or auto, not 'hex'"},
      {"program FILE --simulate --format elf --base 0x9D000000", "does not go with --format elf"},
      {"verify FILE --simulate --base 0x1FFFFFFFF", "--base must be an address from 0 to"},
      {"image FILE --base -1", "--base must be an address"},
  };
  for (const Case& c : cases) {
    std::string args = c.args;
    // The placeholder FILE becomes the fw32.bin fixture in every case.
    args.replace(args.find("FILE"), 4, Fixture("fw32.bin"));
    const CliRun run = RunCli(args);
    EXPECT_EQ(run.code, 2) << args;
    EXPECT_THAT(run.err, HasSubstr(c.says)) << args;
    // A usage error writes nothing on stdout.
    EXPECT_EQ(run.out, "");
  }
}

// --base alone means a raw binary, so a file that plainly is of another
// format would have its text programmed as bytes and "verified": refused
// before anything is opened, naming what it reads as. --format bin, said
// outright, still takes any file as a binary.
TEST(CliFormats, BaseOnAFileOfAnotherFormatIsRefusedUnlessFormatBin) {
  const std::string hex = test::ReadFile(std::string(HALVOR_FORMAT_FIXTURES) + "/fw32.hex");
  std::string crlf;
  // Every LF becomes CR LF, as in the editor-saved case below.
  for (char c : hex) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  struct Case {
    std::string file;
    const char* reads_as;
  } cases[] = {
      {Fixture("fw32.hex"), "Intel HEX"},
      {Fixture("fw32.srec"), "S-records"},
      {Fixture("fw32_s3_len8.srec"), "S-records"},
      {Fixture("fw32.elf"), "ELF"},
      {Fixture("fw64be.elf"), "ELF"},
      // As editors save it: a byte-order mark, CR LF, blank lines first.
      {Quoted(test::WriteFile("\xEF\xBB\xBF\r\n\r\n" + crlf, "formats-bom.hex")), "Intel HEX"},
  };
  // All program and verify runs share one audit file and one flash output.
  const std::string audit = test::WriteFile("", "formats-wrong.jsonl");
  const std::string flash = test::WriteFile("", "formats-wrong.flash");
  int runs = 0;
  for (const Case& c : cases) {
    for (const char* command : {"image", "check", "program", "verify"}) {
      SCOPED_TRACE(c.file + " " + command);
      // Only program and verify touch a device, so only they get the simulator, the audit file and
      // the flash output.
      const bool run = std::string(command) == "program" || std::string(command) == "verify";
      const std::string sim =
          run ? " --simulate --audit " + Quoted(audit) + " --sim-flash-out " + Quoted(flash) : "";
      const CliRun refused =
          RunCli(std::string(command) + " " + c.file + " --base 0x9D000000" + sim);
      EXPECT_EQ(refused.code, 2);
      EXPECT_EQ(refused.out, "");
      EXPECT_THAT(refused.err, HasSubstr(std::string(" reads as ") + c.reads_as +
                                         ", not as a raw binary: --base is only for a raw binary"));
      EXPECT_THAT(refused.err, Not(HasSubstr("Opened")));
      if (run) {
        ++runs;
        EXPECT_EQ(test::ReadFile(flash), std::string(0x500000, '\xFF'));  // nothing written
      }
      const CliRun taken =
          RunCli(std::string(command) + " " + c.file + " --base 0x9D000000 --format bin" + sim);
      // With --format bin each form is taken. verify then exits 1, since the file's bytes are not
      // what the simulated flash holds.
      EXPECT_EQ(taken.code, std::string(command) == "verify" ? 1 : 0) << taken.err;
      // Each program or verify run appends one audit record, refused or taken.
      if (run) ++runs;
    }
  }
  const std::vector<nlohmann::json> records = JsonLines(test::ReadFile(audit));
  ASSERT_EQ(records.size(), static_cast<size_t>(runs));
  // Each refused run is followed by its taken run, so the refused ones are the even records. They
  // hold format "bin", which --base implies, and no device, since none was opened.
  for (size_t i = 0; i < records.size(); i += 2) {
    EXPECT_EQ(records[i]["result"], "wrong-format");
    EXPECT_EQ(records[i]["exit_code"], 2);
    EXPECT_EQ(records[i]["format"], "bin");
    EXPECT_EQ(records[i]["device"], nullptr);
  }
  // --help says what --base implies.
  EXPECT_THAT(RunCli("program --help").out, HasSubstr("implies --format bin"));
}

TEST(CliFormats, AFileOfNoKnownKindIsRefusedAsIntelHex) {
  // Binary junk and UTF-16 text: checked as Intel HEX, never taken for a
  // binary, so nothing is written.
  for (const std::string& bytes :
       {std::string("\x00\x01\x02\xFF\x1A\r\n junk", 12), std::string("\xFF\xFE:\x00"
                                                                      "0\x00"
                                                                      "0\x00"
                                                                      "0\x00"
                                                                      "0\x00",
                                                                      12)}) {
    const std::string file = test::WriteFile(bytes, "formats-junk.bin");
    const CliRun check = RunCli("check " + Quoted(file));
    // A check that fails with no format= tag shows the file was read as Intel HEX, whose output
    // carries no tag.
    EXPECT_EQ(check.code, 1);
    EXPECT_THAT(check.out, Not(HasSubstr("format=")));
    const CliRun program = RunCli("program --simulate " + Quoted(file));
    EXPECT_EQ(program.code, 2);
  }
}

TEST(CliFormats, ProblemsOfAnElfFileAreToldBySectionAndOffset) {
  // objcopy's ELF, cut short: its section header table is gone.
  const std::string elf = test::ReadFile(std::string(HALVOR_FORMAT_FIXTURES) + "/fw32.elf");
  // Dropping the last 100 bytes cuts the section header table off the end of objcopy's ELF.
  const std::string file = test::WriteFile(elf.substr(0, elf.size() - 100), "formats-cut.elf");
  const CliRun check = RunCli("check --json " + Quoted(file));
  EXPECT_EQ(check.code, 1);
  const nlohmann::json problem = nlohmann::json::parse(check.out.substr(0, check.out.find('\n')));
  EXPECT_EQ(problem["event"], "problem");
  // An ELF problem has no text line, so line is 0 and "where" names the section instead.
  EXPECT_EQ(problem["line"], 0);
  EXPECT_EQ(problem["where"], "section header table");
  const CliRun program = RunCli("program --simulate " + Quoted(file));
  EXPECT_EQ(program.code, 2);
  EXPECT_THAT(program.err, HasSubstr("formats-cut.elf: section header table: "));
}

}  // namespace
}  // namespace halvor
