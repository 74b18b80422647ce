// The status line of several boards on a terminal: ports in the order a
// person counts them, and a summary when one entry each does not fit.
#include <gtest/gtest.h>

#include <chrono>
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

// A trace line on a terminal: the bar is wiped first and drawn again after
// it, so the two never share a line; its time comes from the output's clock.
TEST_F(StatusTest, TraceLineWipesTheBarAndCountsFromTheStart) {
  options_.trace = true;
  cli::COutput output(options_, out_, err_);
  auto now = std::chrono::steady_clock::time_point{} + std::chrono::seconds(5);
  output.set_trace_clock([&now] { return now; });
  output.Progress(nullptr, {Phase::Program, 50, 100});
  const std::string bar = Shown(err_);
  now += std::chrono::milliseconds(1234);
  const uint8_t body[] = {0x01, 0x21, 0x10};
  FrameSeen frame;
  frame.body = body;
  frame.length = sizeof body;
  frame.resend = true;
  const size_t before = err_.str().size();
  output.Trace(nullptr, frame);
  const std::string printed = err_.str().substr(before);
  EXPECT_EQ(printed, "\r" + std::string(bar.size(), ' ') +
                         "\rtrace: 1234 ms send version 3 bytes: 01 21 10 (re-send)\n\r" + bar);
}

}  // namespace
}  // namespace halvor
