// The window against a simulated device made from halvor's own arguments,
// as `halvor --simulate --sim-fault ...` runs it for a demo: the faults show
// in the window.
#include <gmock/gmock.h>

#include "app/app_options.h"
#include "gui_harness.h"

namespace halvor::test {
namespace {

using ::testing::HasSubstr;
using Lines = std::vector<std::string>;

class AppOptionsTest : public GuiTest {
 protected:
  // Slow enough that a removal notice is handled before a batch's attempts
  // run out, and the device's boot delay still takes a moment.
  void SetUp() override { clock_speed = 5; }

  void OpenAsIfStartedWith(const std::vector<std::string>& args) {
    AppOptions options;
    ASSERT_EQ(ParseAppOptions(args, &options), "");
    ASSERT_TRUE(options.simulate);
    Open(options.sim);
  }
};

// A permission problem: the not-found box and the line that says why.
TEST_F(AppOptionsTest, DenyOpenShowsThePermissionProblem) {
  OpenAsIfStartedWith({"--simulate", "--sim-fault", "deny-open=1000"});
  const std::string log_at_box = ConnectToNotFoundBox();
  EXPECT_THAT(log_at_box, HasSubstr("permission denied"));
}

// Two devices, the first vanishing in the middle of programming: the window
// (which connects to the first) says the run did not complete. Frames 1 to 3
// are the version requests the device ignores until it is "reset", 4 the one
// it answers, 5 the erase, 6 to 8 the batches.
TEST_F(AppOptionsTest, AVanishingDeviceAmongTwo) {
  OpenAsIfStartedWith(
      {"--simulate", "--sim-devices", "2", "--sim-fault", "vanish-after=7@1", "--sim-usb-timing"});
  ConnectDevice();
  EXPECT_EQ(sim->Enumerate().size(), 2u);
  LoadFile(DemoHex());
  Press(Program());
  ASSERT_TRUE(WaitLogged("Device disconnected", 10000)) << dlg->LogText();
  Lines lines = LogLines();
  EXPECT_EQ(Lines(lines.end() - 2, lines.end()),
            (Lines{"Programming did not complete. Operation failed", "Device disconnected"}));
  EXPECT_EQ(sim->Enumerate().size(), 1u);
}

// A dropped reply (to the first batch) is sent again and the run ends
// verified; the device waited for its version requests as a device still to
// be reset does.
TEST_F(AppOptionsTest, ADroppedReplyStillEndsVerified) {
  OpenAsIfStartedWith({"--simulate", "--sim-fault=drop-reply=6"});
  ConnectDevice();
  EXPECT_GE(sim->Stats().frames_by_code[CMD_VERSION], 4u);
  LoadFile(DemoHex());
  Press(Program());
  ASSERT_TRUE(WaitLogged("Verification successfull. Starting application", 10000))
      << dlg->LogText();
  EXPECT_EQ(sim->Stats().frames_by_code[CMD_PROGRAM], 4u);  // three batches, one sent twice
}

// `halvor --simulate FILE.hex`: the file is loaded before the window shows,
// as start-up does, with Load's line; Program waits for the bootloader's
// answer and then sends that file.
TEST_F(AppOptionsTest, AFileNamedAtStartUpIsLoaded) {
  AppOptions options;
  ASSERT_EQ(ParseAppOptions({"--simulate", DemoHex()}, &options), "");
  ASSERT_EQ(options.hex_file, DemoHex());
  Open(options.sim);
  dlg->LoadHexFile(options.hex_file);  // what CHalvorApp::InitInstance does first
  EXPECT_EQ(LogLines(), Lines{"demo.hex loaded successfully"});
  EXPECT_EQ(Enabled(), BTN_CONNECT);
  ConnectDevice();
  EXPECT_TRUE(Program()->isEnabled());
  Press(Program());
  ASSERT_TRUE(WaitLogged("Verification successfull. Starting application", 10000))
      << dlg->LogText();
}

// `halvor --simulate --expect-sha256 HEX FILE` with FILE not the released
// image: the start-up's Load is refused with both hashes, as any Load.
TEST_F(AppOptionsTest, AFileAtStartUpThatIsNotThePinnedOneIsRefused) {
  AppOptions options;
  const std::string pinned(64, 'e');
  ASSERT_EQ(ParseAppOptions({"--simulate", "--expect-sha256", pinned, DemoHex()}, &options), "");
  Open(options.sim);
  // What CHalvorApp::InitInstance does first.
  dlg->workflow().set_expected_sha256(options.expected_sha256);
  dlg->LoadHexFile(options.hex_file);
  const Lines lines = LogLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Hex file loading failed");
  EXPECT_THAT(lines[1], HasSubstr("demo.hex has SHA-256 "));
  EXPECT_THAT(lines[1], HasSubstr(", not the expected " + pinned));
}

}  // namespace
}  // namespace halvor::test
