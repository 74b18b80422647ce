// The window and the file check: Load shows a file's problems, Program turns
// such a file down before anything is sent, and each run takes the file as
// it is when Program is pressed.
#include <gmock/gmock.h>

#include <QTest>
#include <cstdio>

#include "gui_harness.h"
#include "util/hex_writer.h"
#include "util/temp_file.h"

namespace halvor::test {
namespace {

using ::testing::ElementsAreArray;
using ::testing::MatchesRegex;

constexpr const char* kVerified = "Verification successfull. Starting application";

constexpr uint32_t kLoad = CHalvorDlg::BTN_LOAD;
constexpr uint32_t kProgram = CHalvorDlg::BTN_PROGRAM;
constexpr uint32_t kConnect = CHalvorDlg::BTN_CONNECT;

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

using CheckTest = GuiTest;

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
  dlg->set_saved_button_mask(0);
  Press(Program());
  EXPECT_EQ(LogLines().size(), log.size() + 1);
  EXPECT_EQ(LogLines().back(), "Hex file has problems and was not programmed");
  EXPECT_EQ(Enabled(), kLoad | kProgram | kConnect);
  EXPECT_EQ(dlg->saved_button_mask(), 0u);
  EXPECT_FALSE(dlg->run_in_progress());
  QTest::qWait(50);
  EXPECT_EQ(sim->Stats().frames, frames);
}

}  // namespace
}  // namespace halvor::test
