// The status line of several boards on a terminal: ports in the order a
// person counts them, and a summary when one entry each does not fit.
#include <gtest/gtest.h>

#include <sstream>

#include "cli/output.h"

namespace halvor {
namespace {

HidDeviceInfo Board(int k) {
  HidDeviceInfo d;
  d.path = "sim:" + std::to_string(k);
  d.port = "1-1." + std::to_string(k);
  return d;
}

// What the terminal shows last: the text after the last carriage return.
std::string Shown(const std::ostringstream& err) {
  const std::string text = err.str();
  return text.substr(text.find_last_of('\r') + 1);
}

class StatusTest : public ::testing::Test {
 protected:
  StatusTest() {
    options_.terminal = true;
    options_.width = 80;
  }
  cli::OutputOptions options_;
  std::ostringstream out_, err_;
};

TEST_F(StatusTest, PortsInNaturalOrder) {
  cli::COutput output(options_, out_, err_);
  output.set_several(true);
  for (int k : {10, 2, 9}) {
    const HidDeviceInfo d = Board(k);
    output.Progress(&d, {Phase::Program, 50, 100});
  }
  EXPECT_EQ(Shown(err_), "1-1.2 program 50%  1-1.9 program 50%  1-1.10 program 50%");
}

TEST_F(StatusTest, SummaryWhenTheBoardsDoNotFit) {
  cli::COutput output(options_, out_, err_);
  output.set_several(true);
  std::vector<HidDeviceInfo> boards;
  for (int k = 1; k <= 16; ++k) boards.push_back(Board(k));
  for (const HidDeviceInfo& d : boards) output.Progress(&d, {Phase::Program, 42, 100});
  EXPECT_EQ(Shown(err_), "16 boards: 16 programming 42%");
  for (int k = 0; k < 7; ++k) output.ProgressDone(&boards[k], true, "verified");
  output.Progress(&boards[7], {Phase::Erase, 1, 3});
  EXPECT_EQ(Shown(err_), "16 boards: 1 erasing, 8 programming 42%, 7 verified");
}

// An erase is one request: its attempts are no percentage.
TEST_F(StatusTest, EraseShownAsRunning) {
  cli::COutput output(options_, out_, err_);
  output.Progress(nullptr, {Phase::Erase, 1, 3});
  EXPECT_EQ(Shown(err_), "erase 0 s (running)");
}

}  // namespace
}  // namespace halvor
