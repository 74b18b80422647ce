// The console control handler that stands for SIGINT and SIGTERM on Windows.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <thread>

#include "cli/interrupt.h"
#include "cli/interrupt_windows.h"

namespace halvor::cli {
namespace {

using Clock = std::chrono::steady_clock;

class ConsoleEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    ForgetInterruptsForTests();
    flag_ = CatchInterrupts();
  }
  void TearDown() override { ForgetInterruptsForTests(); }
  const std::atomic<bool>* flag_ = nullptr;
};

TEST_F(ConsoleEvents, EachEventEndsTheRunWithItsSignalsCode) {
  struct Case {
    DWORD event;
    int code;
  };
  for (const Case& c :
       {Case{CTRL_C_EVENT, 130}, Case{CTRL_BREAK_EVENT, 130}, Case{CTRL_CLOSE_EVENT, 143},
        Case{CTRL_LOGOFF_EVENT, 143}, Case{CTRL_SHUTDOWN_EVENT, 143}}) {
    ForgetInterruptsForTests();
    EXPECT_FALSE(flag_->load());
    EXPECT_TRUE(OnConsoleEvent(c.event, 10)) << c.event;
    EXPECT_TRUE(flag_->load()) << c.event;
    EXPECT_EQ(InterruptedExitCode(), c.code) << c.event;
  }
}

TEST_F(ConsoleEvents, TheFirstEventDecidesTheCode) {
  EXPECT_TRUE(OnConsoleEvent(CTRL_CLOSE_EVENT, 10));
  RecordsWritten();  // a second Ctrl-C then does not wait out its grace
  EXPECT_TRUE(OnConsoleEvent(CTRL_C_EVENT, 10));
  EXPECT_EQ(InterruptedExitCode(), 143);
}

TEST_F(ConsoleEvents, AnUnknownEventIsLeftToTheSystem) {
  EXPECT_FALSE(OnConsoleEvent(99, 10));
  EXPECT_FALSE(flag_->load());
  EXPECT_EQ(InterruptedExitCode(), 130);  // a run stopped from inside
}

// Windows ends the process once the handler returns: a close holds it until
// the records are written, and not longer.
TEST_F(ConsoleEvents, AClosedConsoleWaitsForTheRecordsThenReturns) {
  std::thread program([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    RecordsWritten();
  });
  const auto start = Clock::now();
  EXPECT_TRUE(OnConsoleEvent(CTRL_CLOSE_EVENT, 10000));
  const auto waited = Clock::now() - start;
  program.join();
  EXPECT_GE(waited, std::chrono::milliseconds(40));
  EXPECT_LT(waited, std::chrono::seconds(5));
}

TEST_F(ConsoleEvents, AClosedConsoleWaitsNoLongerThanItsBound) {
  const auto start = Clock::now();
  EXPECT_TRUE(OnConsoleEvent(CTRL_CLOSE_EVENT, 30));
  const auto waited = Clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(20));
  EXPECT_LT(waited, std::chrono::seconds(5));
}

}  // namespace
}  // namespace halvor::cli
