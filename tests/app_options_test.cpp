// The halvor program's arguments as read: the simulator's options, the file
// to load at start-up, and what is refused.
#include "app/app_options.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/hex_writer.h"
#include "util/temp_file.h"

namespace halvor {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using Args = std::vector<std::string>;

// Each parsed fault is turned back into its text with SimFaultText, in the order held, so every
// case compares both the faults and their order, as in {"drop-reply=3", "silent@2",
// "boot-after=3"}.
std::vector<std::string> FaultTexts(const SimOptions& sim) {
  std::vector<std::string> texts;
  for (const SimFault& f : sim.faults) texts.push_back(SimFaultText(f));
  return texts;
}

TEST(AppOptions, ReadsTheSimulatorsOptionsAndTheFile) {
  struct Case {
    Args args;
    bool simulate;
    std::vector<std::string> faults;  // as SimFaultText writes them
    int devices;
    bool usb_timing;
    std::string file;
  };
  // Unless a boot-after fault is given, "boot-after=3" is added after the given faults. An
  // explicit "boot-after=1" replaces it. Both "--opt VALUE" and "--opt=VALUE" are read, and
  // --sim-devices may come before --simulate.
  const Case cases[] = {
      {{}, false, {}, 1, false, ""},
      {{"fw.hex"}, false, {}, 1, false, "fw.hex"},
      // Simulated, the device waits for three version requests unless told.
      {{"--simulate"}, true, {"boot-after=3"}, 1, false, ""},
      {{"--simulate", "--sim-fault", "drop-reply=3", "--sim-fault=silent@2", "--sim-devices=2",
        "--sim-usb-timing", "/tmp/Firmware.HEX"},
       true,
       {"drop-reply=3", "silent@2", "boot-after=3"},
       2,
       true,
       "/tmp/Firmware.HEX"},
      {{"--sim-devices", "3", "--simulate", "--sim-fault", "boot-after=1"},
       true,
       {"boot-after=1"},
       3,
       false,
       ""},
      {{"--simulate", "--sim-fault", "deny-open=2", "--sim-fault", "late-reply=2:500"},
       true,
       {"deny-open=2", "late-reply=2:500", "boot-after=3"},
       1,
       false,
       ""},
      // A fault takes one word: the file after it is the file, not a fault.
      {{"--simulate", "--sim-fault", "late-reply=3:900", "fw.hex"},
       true,
       {"late-reply=3:900", "boot-after=3"},
       1,
       false,
       "fw.hex"},
  };
  // Any file that exists is the file to load, whatever its name ends in.
  const std::string ihx = test::WriteFile(":00000001FF\n", "fw.ihx");
  // "firmware" has no extension but is taken because it exists, while the absent "firmware.bin" in
  // RefusesWhatItCannotUse is an unknown argument.
  const std::string bare = test::WriteFile(":00000001FF\n", "firmware");
  // These paths are known only once WriteFile has run, so they are kept apart from the literal
  // cases and joined to them below.
  const Case existing[] = {
      {{"--simulate", ihx}, true, {"boot-after=3"}, 1, false, ihx},
      {{bare}, false, {}, 1, false, bare},
  };
  // Both sets go through the same checks.
  std::vector<Case> all(std::begin(cases), std::end(cases));
  all.insert(all.end(), std::begin(existing), std::end(existing));
  for (const Case& c : all) {
    // Names the failing case's arguments in any failure message from this iteration.
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // A fresh AppOptions for each case keeps fields from an earlier case from passing for this
    // one's.
    AppOptions o;
    // An empty string means no error. An ASSERT failure ends the whole test, so the cases after it
    // are not run.
    ASSERT_EQ(ParseAppOptions(c.args, &o), "");
    // Only --help, -h and --version choose another action.
    EXPECT_EQ(o.action, AppOptions::Action::Run);
    EXPECT_EQ(o.simulate, c.simulate);
    EXPECT_THAT(FaultTexts(o.sim), ElementsAreArray(c.faults));
    EXPECT_EQ(o.sim.devices, c.devices);
    EXPECT_EQ(o.sim.usb_timing, c.usb_timing);
    EXPECT_EQ(o.hex_file, c.file);
  }
}

// The window's simulated device may hold firmware from the start, read as
// halvor-cli reads it.
TEST(AppOptions, SimFlashInFillsEverySimulatedFlash) {
  // A data record at offset 2 under upper address 0x1D00 lands at 0x1D000002, so the test expects
  // its two bytes at index 2 and 3 of the flash image.
  const std::string hex = test::WriteFile(
      test::Lines({test::Linear(0x1D00), test::HexLine(0, 2, {0xA1, 0xB2}), test::EndOfFile()}),
      "window_flash.hex");
  AppOptions o;
  ASSERT_EQ(ParseAppOptions({"--simulate", "--sim-flash-in", hex}, &o), "");
  ASSERT_NE(o.sim.flash, nullptr);
  // Every byte that is not written stays 0xFF, across all 0x500000 bytes.
  std::vector<uint8_t> want(0x500000, 0xFF);
  want[2] = 0xA1;
  want[3] = 0xB2;
  // Comparing with == inside EXPECT_TRUE keeps a failure from printing both 0x500000-byte vectors.
  EXPECT_TRUE(*o.sim.flash == want);
  // The backend built from the parsed options gives its one simulated device, number 1, the same
  // image.
  CSimBackend sim(SystemClock(), o.sim);
  EXPECT_TRUE(sim.Flash(1) == want);
  // Without it, erased.
  ASSERT_EQ(ParseAppOptions({"--simulate"}, &o), "");
  EXPECT_EQ(o.sim.flash, nullptr);
}

TEST(AppOptions, HelpAndVersion) {
  struct Case {
    Args args;
    AppOptions::Action action;
  };
  // --help wins even after other options, and -h means the same.
  for (const Case& c :
       {Case{{"--help"}, AppOptions::Action::Help}, Case{{"-h"}, AppOptions::Action::Help},
        Case{{"--simulate", "--help"}, AppOptions::Action::Help},
        Case{{"--version"}, AppOptions::Action::Version}}) {
    AppOptions o;
    // Help and Version are not errors, so the returned string is empty.
    EXPECT_EQ(ParseAppOptions(c.args, &o), "") << ::testing::PrintToString(c.args);
    EXPECT_EQ(o.action, c.action) << ::testing::PrintToString(c.args);
  }
  const std::string help = AppHelp();
  // rfind from position 0 is a starts-with test: the help begins with the usage line and its
  // newline.
  EXPECT_EQ(help.rfind(std::string(kAppUsage) + "\n", 0), 0u);
  for (const char* option :
       {"--simulate", "--sim-fault KIND[=ARG]", "--sim-usb-timing", "--sim-devices N",
        "--sim-flash-in FILE", "FILE ", "--version", "--help", "deny-open=K"})
    EXPECT_THAT(help, HasSubstr(option));
}

// The released firmware's hash, as typed or from a checksum file that
// names the file given to load.
TEST(AppOptions, ExpectSha256PinsTheReleasedFirmware) {
  // The hash typed in capitals is kept in lower case, the 64 'A's becoming 64 'a's.
  const std::string a(64, 'A'), b(64, 'b');
  AppOptions o;
  ASSERT_EQ(ParseAppOptions({"--expect-sha256", a}, &o), "");
  EXPECT_EQ(o.expected_sha256, std::string(64, 'a'));
  // The checksum file has sha256sum's layout: a hash, two spaces, then a name.
  const std::string sums = test::WriteFile(a + "  boot.hex\n" + b + "  fw.hex\n", "SHA256SUMS");
  const std::string firmware = test::WriteFile(":00000001FF\n", "fw.hex");
  // With "@" the value names a checksum file. The entry for the loaded file's name, fw.hex, gives
  // b, and boot.hex's line is passed over. The file to load comes after the option, so the lookup
  // waits until all arguments are read.
  ASSERT_EQ(ParseAppOptions({"--expect-sha256", "@" + sums, firmware}, &o), "");
  EXPECT_EQ(o.expected_sha256, b);
  EXPECT_EQ(o.hex_file, firmware);
  EXPECT_THAT(AppHelp(), HasSubstr("--expect-sha256"));
}

// Each mistake is one line that says what is wrong.
TEST(AppOptions, RefusesWhatItCannotUse) {
  struct Case {
    Args args;
    const char* says;
  };
  // An unknown word starting with "-" is "not expected". A word that is not an existing file is an
  // "unknown argument". A second file is "not expected". silent@3 is refused when only two devices
  // are simulated.
  const Case cases[] = {
      {{"--bogus"}, "not expected: --bogus"},
      {{"--simulate", "extra"}, "unknown argument 'extra'"},
      {{"firmware.bin"}, "unknown argument 'firmware.bin'"},
      {{"-x"}, "not expected: -x"},
      {{"--versions"}, "not expected: --versions"},
      {{"a.hex", "b.hex"}, "not expected: b.hex"},
      // The simulator's options are checked as halvor-cli checks them.
      {{"--sim-fault", "silent"}, "--sim-* options need --simulate"},
      {{"--sim-usb-timing"}, "--sim-* options need --simulate"},
      {{"--sim-devices", "2"}, "--sim-* options need --simulate"},
      {{"--simulate", "--sim-fault"}, "--sim-fault"},
      {{"--simulate", "--sim-fault", "bogus"}, "unknown simulator fault 'bogus'"},
      {{"--simulate", "--sim-fault", "drop-reply"}, "drop-reply"},
      {{"--simulate", "--sim-devices", "two"}, "two"},
      {{"--simulate", "--sim-devices=0"}, "device count must be 1 to"},
      {{"--simulate", "--sim-devices", "2", "--sim-fault", "silent@3"}, "meant for device 3"},
      {{"--sim-flash-in", "fw.hex"}, "--sim-* options need --simulate"},
      {{"--simulate", "--sim-flash-in", "/nonexistent/fw.hex"},
       "--sim-flash-in: cannot open /nonexistent/fw.hex"},
      {{"--expect-sha256", "abc"}, "--expect-sha256 must be a SHA-256"},
      {{"--expect-sha256", "@/nonexistent/SHA256SUMS"}, "cannot read --expect-sha256"},
  };
  for (const Case& c : cases) {
    AppOptions o;
    const std::string error = ParseAppOptions(c.args, &o);
    EXPECT_THAT(error, HasSubstr(c.says)) << ::testing::PrintToString(c.args);
    // The message has no newline of its own. The program prints it as one line with the usage
    // (app_test.cpp).
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace halvor
