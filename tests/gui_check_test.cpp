// The window and the file check: Load shows a file's problems, Program turns
// such a file down before anything is sent, and each run takes the file as
// it is when Program is pressed.
#include <gmock/gmock.h>

#include <QTest>
#include <cstdio>
#include <fstream>

#include "gui_harness.h"
#include "util/flash.h"
#include "util/hex_writer.h"
#include "util/recording_backend.h"
#include "util/session_run.h"
#include "util/temp_file.h"
#include "util/wire_oracle.h"

namespace halvor::test {
namespace {

using ::testing::ElementsAreArray;
using ::testing::MatchesRegex;

constexpr const char* kVerified = "Verification successfull. Starting application";

constexpr uint32_t kLoad = BTN_LOAD;
constexpr uint32_t kProgram = BTN_PROGRAM;
constexpr uint32_t kConnect = BTN_CONNECT;

// Sixteen 4-byte records from 0x9D000000 holding `fill`, the first `bad` of
// them with a checksum one digit off.
std::string Firmware(uint8_t fill, int bad = 0) {
  std::string content = Linear(0x1D00) + "\n";
  for (int i = 0; i < 16; ++i) {
    std::string line = HexLine(0x00, static_cast<uint16_t>(i * 4), {fill, fill, fill, fill});
    if (i < bad) line.back() = line.back() == '0' ? '1' : '0';
    content += line + "\n";
  }
  return content + EndOfFile() + "\n";
}

class CheckTest : public GuiTest {
 protected:
  // Program, wait for the device to leave and come back, connect again.
  void ProgramAndReconnect() {
    const size_t before = LogLines().size();
    Press(Program());
    ASSERT_TRUE(WaitFor([&] {
      const auto lines = LogLines();
      return lines.size() > before && lines.back() == "Device disconnected";
    })) << dlg->LogText();
    ASSERT_TRUE(WaitFor([&] { return sim->DevicePresent(); }));
    ConnectDevice();
  }
};

TEST_F(CheckTest, LoadShowsTheProblemsAndProgramSendsNothing) {
  Open();
  ConnectDevice();
  const std::string file = WriteFile(Firmware(0x11, 12), "gui_broken.hex");
  LoadFile(file);
  std::vector<std::string> log = LogLines();
  ASSERT_GE(log.size(), 2u);
  // The version lines, then what Load logs.
  std::vector<std::string> loaded(log.begin() + 2, log.end());
  std::vector<::testing::Matcher<std::string>> expected = {"gui_broken.hex loaded successfully"};
  for (int line = 2; line < 12; ++line)
    expected.push_back(MatchesRegex("gui_broken.hex:" + std::to_string(line) + ": checksum .*"));
  expected.push_back("\u2026 and 2 more");
  expected.push_back("Hex file has 12 problems: Program will not send it");
  EXPECT_THAT(loaded, ElementsAreArray(expected));
  EXPECT_EQ(Enabled(), kLoad | kProgram | kConnect);

  const uint32_t frames = sim->Stats().frames;
  dlg->workflow().set_saved_button_mask(0);
  Press(Program());
  // The refusal, then the same list again: what this Program turned down.
  std::vector<std::string> refused = LogLines();
  ASSERT_EQ(refused.size(), log.size() + 1 + expected.size() - 1);
  EXPECT_EQ(refused[log.size()], "Hex file has problems and was not programmed");
  EXPECT_THAT(std::vector<std::string>(refused.begin() + log.size() + 1, refused.end()),
              ElementsAreArray(expected.begin() + 1, expected.end()));
  EXPECT_EQ(Enabled(), kLoad | kProgram | kConnect);
  EXPECT_EQ(dlg->workflow().saved_button_mask(), 0u);
  EXPECT_FALSE(dlg->workflow().run_in_progress());
  QTest::qWait(50);
  EXPECT_EQ(sim->Stats().frames, frames);
}

// The file is loaded once; each Program sends it as it is when pressed,
// however it was rebuilt since.
TEST_F(CheckTest, EachProgramSendsTheFileAsItIsThen) {
  Open();
  ConnectDevice();
  const std::string path = WriteFile(Firmware(0x11), "gui_rebuilt.hex");
  LoadFile(path);
  ProgramAndReconnect();
  EXPECT_THAT(sim->Flash(), SameFlash(ImageOf(WriteFile(Firmware(0x11)))));

  std::ofstream(path, std::ios::binary | std::ios::trunc) << Firmware(0x22);  // in place
  ProgramAndReconnect();
  EXPECT_THAT(sim->Flash(), SameFlash(ImageOf(WriteFile(Firmware(0x22)))));

  const std::string fresh = WriteFile(Firmware(0x33), "gui_rebuilt.hex.new");
  ASSERT_EQ(std::rename(fresh.c_str(), path.c_str()), 0);  // by rename
  ProgramAndReconnect();
  EXPECT_THAT(sim->Flash(), SameFlash(ImageOf(WriteFile(Firmware(0x33)))));

  // Broken since Load: turned down, with its problems.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << Firmware(0x44, 1);
  const uint32_t frames = sim->Stats().frames;
  Press(Program());
  const std::vector<std::string> log = LogLines();
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[log.size() - 3], "Hex file has problems and was not programmed");
  EXPECT_THAT(log[log.size() - 2], MatchesRegex("gui_rebuilt.hex:2: checksum .*"));
  EXPECT_EQ(log.back(), "Hex file has 1 problem: Program will not send it");
  QTest::qWait(50);
  EXPECT_EQ(sim->Stats().frames, frames);
}

// Each refusal lists the problems of the snapshot it turned down, even when
// the same content was loaded (and its problems listed) before.
TEST_F(CheckTest, EveryRefusalListsTheProblemsOfWhatItRefused) {
  Open();
  ConnectDevice();
  const std::string broken = WriteFile(Firmware(0x11, 1), "gui_a.hex");
  const std::string good = WriteFile(Firmware(0x22), "gui_b.hex");
  LoadFile(broken);
  LoadFile(good);
  std::ofstream(good, std::ios::binary | std::ios::trunc) << Firmware(0x11, 1);
  for (int press = 0; press < 2; ++press) {
    SCOPED_TRACE(press);
    const size_t before = LogLines().size();
    Press(Program());
    const std::vector<std::string> log = LogLines();
    ASSERT_EQ(log.size(), before + 3) << dlg->LogText();
    EXPECT_EQ(log[before], "Hex file has problems and was not programmed");
    EXPECT_THAT(log[before + 1], MatchesRegex("gui_b.hex:2: checksum .*"));
    EXPECT_EQ(log[before + 2], "Hex file has 1 problem: Program will not send it");
  }
  EXPECT_FALSE(dlg->workflow().run_in_progress());
}

// Nothing for the flash reads as Program says it, at Load and at Program.
TEST_F(CheckTest, NothingForTheFlashIsToldInProgramsWords) {
  Open();
  ConnectDevice();
  struct Case {
    const char* content;
    const char* text;
  } cases[] = {{"", "Hex file has no records"},
               {":00000001FF\n", "Hex file has no data for the program flash"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const size_t before = LogLines().size();
    LoadFile(WriteFile(c.content, "gui_nothing.hex"));
    std::vector<std::string> log = LogLines();
    ASSERT_GE(log.size(), before + 3) << dlg->LogText();
    EXPECT_EQ(log[before], "gui_nothing.hex loaded successfully");
    EXPECT_EQ(log[before + 1], c.text);
    EXPECT_EQ(log.back(), std::string(log.size() == before + 3 ? "Hex file has 1 problem"
                                                               : "Hex file has 2 problems") +
                              ": Program will not send it");
    Press(Program());
    EXPECT_EQ(LogLines().back(), c.text);
    EXPECT_FALSE(dlg->workflow().run_in_progress());
  }
}

// A clean file through the window: every report the device receives is the
// one worked out independently from the file's text.
TEST_F(CheckTest, ACleanFileGoesOnTheWireExactlyAsItsRecordsStand) {
  for (const std::string& file :
       {DemoHex(), std::string(HALVOR_TEST_DATA) + "/srec_two_regions.hex"}) {
    SCOPED_TRACE(file);
    sim = std::make_unique<CSimBackend>(Clock());
    CRecordingBackend recorder(*sim);
    dlg = std::make_unique<CHalvorDlg>(recorder, Clock());
    dlg->show();
    ConnectDevice();
    LoadFile(file);
    Press(Program());
    ASSERT_TRUE(WaitLogged(kVerified)) << dlg->LogText();
    ASSERT_TRUE(WaitFor([&] { return !sim->DevicePresent(); }));  // the start command is out
    dlg.reset();
    std::string why;
    EXPECT_TRUE(SameFrames(ExpectedProgramRun(ReadFile(file)), recorder.Reports(), &why)) << why;
  }
}

// The window, noting after each notice it handles which buttons are
// enabled, once verification has failed.
class CWatchedDlg : public CHalvorDlg {
 public:
  using CHalvorDlg::CHalvorDlg;
  std::vector<uint32_t> after_failure;  // BTN_* enabled after each notice

 protected:
  void customEvent(QEvent* event) override {
    CHalvorDlg::customEvent(event);
    if (LogText().find("Verification failed") == std::string::npos) return;
    auto* load = findChild<QPushButton*>("IDC_LOAD_HEX");
    auto* program = findChild<QPushButton*>("IDC_PROGRAM");
    after_failure.push_back((load->isEnabled() ? BTN_LOAD : 0) |
                            (program->isEnabled() ? BTN_PROGRAM : 0));
  }
};

// After "Verification failed" the window logs where the device differs, the
// same lines as the command line, and keeps Load and Program disabled until
// it knows; then the buttons come back.
TEST_F(CheckTest, AFailedVerificationSaysWhereTheDeviceDiffers) {
  // 4 KiB, sixteen blocks: a search of several requests.
  std::string content = Linear(0x1D00) + "\n";
  for (int i = 0; i < 256; ++i)
    content += HexLine(0, static_cast<uint16_t>(i * 16), std::vector<uint8_t>(16, 0x5A)) + "\n";
  const std::string file = WriteFile(content + EndOfFile() + "\n", "gui_search.hex");
  const std::vector<std::string> faults = {"corrupt-write=1", "corrupt-write=20"};
  CSessionRun cli(Faults(faults));
  ASSERT_TRUE(cli.engine.LoadHexPath(file));
  ASSERT_EQ(cli.Run(), SessionOutcome::VerifyFailed);
  const auto from = [](const std::vector<std::string>& lines) {
    auto failed = std::find(lines.begin(), lines.end(), "Verification failed");
    return std::vector<std::string>(failed, lines.end());
  };
  const std::vector<std::string> expected = from(cli.view.lines);
  ASSERT_EQ(expected.size(), 3u);  // two blocks

  sim = std::make_unique<CSimBackend>(Clock(), Faults(faults));
  auto watched = std::make_unique<CWatchedDlg>(*sim, Clock());
  CWatchedDlg* window = watched.get();
  dlg = std::move(watched);
  dlg->show();
  ConnectDevice();
  LoadFile(file);
  Press(Program());
  ASSERT_TRUE(WaitFor([&] { return !dlg->workflow().run_in_progress(); }, 10000)) << dlg->LogText();
  EXPECT_EQ(from(LogLines()), expected);
  // The verify reply, each reply of the search and its end: disabled until
  // the last, which restores them.
  const std::vector<uint32_t>& states = window->after_failure;
  ASSERT_GE(states.size(), 4u);
  for (size_t i = 0; i + 1 < states.size(); ++i) EXPECT_EQ(states[i], 0u) << i;
  EXPECT_EQ(states.back(), kLoad | kProgram);
  EXPECT_EQ(Enabled(), kLoad | kProgram | kConnect);
  EXPECT_TRUE(sim->DevicePresent());  // nothing started
}

}  // namespace
}  // namespace halvor::test
