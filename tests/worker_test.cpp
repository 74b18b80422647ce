// The worker against a device whose every reply the test writes: re-sends,
// the no-response verdict, and which frames count as the answer.
#include <gtest/gtest.h>

#include "protocol/loader_engine.h"
#include "protocol/notify_queue.h"
#include "util/bytes.h"
#include "util/hex_writer.h"
#include "util/scripted_backend.h"
#include "util/temp_file.h"

namespace halvor {
namespace {

using test::Bytes;
using namespace std::chrono_literals;

class EngineTest : public ::testing::Test {
 protected:
  // Ticks run 100 times faster than real: 30 sends at 200 ms take 60 ms.
  CScaledClock clock{100.0};
  test::CScriptedBackend device{&clock};
  CNotifyQueue queue;  // outlives the engine, whose worker posts to it
  CLoaderEngine engine{device, clock};

  void SetUp() override {
    ASSERT_TRUE(engine.OpenLink(TargetVendorId, TargetProductId));
    engine.StartWorker(&queue);
  }

  std::optional<LoaderNote> Next(std::chrono::milliseconds wait = 2000ms) {
    return queue.Take(wait);
  }

  // Nothing further arrives within `ticks` of the engine's clock.
  void ExpectQuietFor(uint32_t ticks) {
    EXPECT_FALSE(queue.Take(clock.ToReal(ticks))) << "unexpected note";
  }
};

TEST_F(EngineTest, SilentDeviceGetsEveryAttemptThenOneNoResponse) {
  engine.Build(CMD_VERSION, 30, 200);
  auto note = Next();
  ASSERT_TRUE(note);
  EXPECT_EQ(note->message, WM_LOADER_NO_RESPONSE);
  EXPECT_EQ(note->wParam, CMD_VERSION);
  auto at = device.SentAt();
  ASSERT_EQ(at.size(), 30u);
  for (size_t i = 1; i < at.size(); ++i) EXPECT_GT(at[i] - at[i - 1], 200u) << i;
  ExpectQuietFor(1000);
  EXPECT_EQ(device.Sent().size(), 30u);
}

TEST_F(EngineTest, TickWrapNeitherHoldsBackNorHastens) {
  CScaledClock wrapping(100.0, 0xFFFFFFFFu - 1000);
  test::CScriptedBackend dev(&wrapping);
  CNotifyQueue q;
  CLoaderEngine e(dev, wrapping);
  ASSERT_TRUE(e.OpenLink(TargetVendorId, TargetProductId));
  e.StartWorker(&q);
  e.Build(CMD_VERSION, 10, 200);
  auto note = q.Take(2000ms);
  ASSERT_TRUE(note);
  EXPECT_EQ(note->message, WM_LOADER_NO_RESPONSE);
  auto at = dev.SentAt();
  ASSERT_EQ(at.size(), 10u);
  for (size_t i = 1; i < at.size(); ++i) {
    EXPECT_GT(at[i] - at[i - 1], 200u);
    EXPECT_LT(at[i] - at[i - 1], 1000u);
  }
}

TEST_F(EngineTest, ReplyAfterSecondSendStopsSending) {
  engine.Build(CMD_ERASE, 3, 200);
  ASSERT_TRUE(device.WaitSent(2));
  device.Reply({CMD_ERASE});
  auto note = Next();
  ASSERT_TRUE(note);
  EXPECT_EQ(note->message, WM_LOADER_RESPONSE);
  EXPECT_EQ(note->wParam, CMD_ERASE);
  EXPECT_EQ(engine.Request().attempts_left, 0);
  ExpectQuietFor(1000);
  EXPECT_EQ(device.Sent().size(), 2u);
}

TEST_F(EngineTest, ReplyDataTravelsWithTheNotice) {
  engine.Build(CMD_VERSION, 30, 200);
  ASSERT_TRUE(device.WaitSent(1));
  device.Reply({CMD_VERSION, 0x01, 0xC8});
  auto note = Next();
  ASSERT_TRUE(note);
  EXPECT_EQ(note->wParam, CMD_VERSION);
  EXPECT_EQ(note->data, (Bytes{0x01, 0xC8}));
}

// Frames that do not answer the request in flight are dropped and the
// request goes on: another code, a reply too short to read, a duplicate.
TEST_F(EngineTest, FramesThatAnswerNothingAreDropped) {
  engine.Build(CMD_VERSION, 30, 200);
  ASSERT_TRUE(device.WaitSent(1));
  device.Reply({CMD_ERASE});        // another command's code
  device.Reply({0x77, 1, 2});       // a code no command has
  device.Reply({CMD_VERSION, 1});   // a version reply without its minor
  ASSERT_TRUE(device.WaitSent(3));  // still polling
  device.Reply({CMD_VERSION, 1, 2});
  auto note = Next();
  ASSERT_TRUE(note);
  EXPECT_EQ(note->message, WM_LOADER_RESPONSE);
  EXPECT_EQ(note->data, (Bytes{1, 2}));
  device.Reply({CMD_VERSION, 1, 2});  // late duplicate of the same answer
  ExpectQuietFor(1000);
}

TEST_F(EngineTest, ReplyBeforeAnySendIsNoAnswer) {
  device.Reply({CMD_ERASE});  // arrives before the request goes out
  clock.SleepMs(300);
  engine.Build(CMD_ERASE, 2, 200);
  ExpectQuietFor(100);
  auto note = Next();
  ASSERT_TRUE(note);
  EXPECT_EQ(note->message, WM_LOADER_NO_RESPONSE);
  EXPECT_EQ(device.Sent().size(), 2u);
}

TEST_F(EngineTest, LateReplyAfterTheNoResponseNoticeIsDropped) {
  engine.Build(CMD_ERASE, 1, 50);
  auto note = Next();
  ASSERT_TRUE(note);
  EXPECT_EQ(note->message, WM_LOADER_NO_RESPONSE);
  device.Reply({CMD_ERASE});
  ExpectQuietFor(1000);
}

TEST_F(EngineTest, StartCommandUnansweredPostsNothing) {
  engine.Build(CMD_START_APP, 2, 30);
  ASSERT_TRUE(device.WaitSent(1));
  ExpectQuietFor(1000);
  EXPECT_EQ(device.Sent().size(), 1u);
  EXPECT_EQ(device.Sent()[0], Bytes{CMD_START_APP});
}

TEST_F(EngineTest, ProgressCountsAttempts) {
  engine.Build(CMD_ERASE, 3, 5000);
  ASSERT_TRUE(device.WaitSent(1));
  uint32_t cur = 0, total = 0;
  engine.GetProgress(cur, total);
  EXPECT_EQ(cur, 1u);
  EXPECT_EQ(total, 3u);
}

TEST_F(EngineTest, ProgramBatchesChainToTheEndOfTheFile) {
  std::vector<std::string> lines = {test::Linear(0x1D00)};
  for (int i = 0; i < 15; ++i)
    lines.push_back(test::HexLine(0, static_cast<uint16_t>(i * 4), {1, 2, 3, 4}));
  lines.push_back(test::EndOfFile());
  ASSERT_TRUE(engine.LoadHexPath(test::WriteFile(test::Lines(lines), "chain.hex")));
  ASSERT_TRUE(engine.Build(CMD_PROGRAM, 3, 500));
  ASSERT_TRUE(device.WaitSent(1));
  device.Reply({CMD_PROGRAM});
  ASSERT_TRUE(device.WaitSent(2));
  EXPECT_FALSE(queue.Take(clock.ToReal(50)));  // the worker chained the second batch itself
  device.Reply({CMD_PROGRAM});
  auto note = Next();
  ASSERT_TRUE(note);
  EXPECT_EQ(note->message, WM_LOADER_RESPONSE);
  EXPECT_EQ(note->wParam, CMD_PROGRAM);
  auto sent = device.Sent();
  ASSERT_EQ(sent.size(), 2u);
  ExpectQuietFor(1000);
  EXPECT_EQ(device.Sent().size(), 2u);
}

TEST_F(EngineTest, WorkerStopsAndStartsAgainAndLinkReopens) {
  for (int round = 0; round < 3; ++round) {
    engine.StopWorker();
    EXPECT_FALSE(engine.HasWorker());
    engine.CloseLink();
    EXPECT_FALSE(engine.IsLinkOpen());
    ASSERT_TRUE(engine.OpenLink(TargetVendorId, TargetProductId));
    engine.StartWorker(&queue);
    EXPECT_TRUE(engine.HasWorker());
    size_t before = device.Sent().size();
    engine.Build(CMD_VERSION, 30, 200);
    ASSERT_TRUE(device.WaitSent(before + 1));
    device.Reply({CMD_VERSION, 1, 2});
    auto note = Next();
    ASSERT_TRUE(note);
    EXPECT_EQ(note->message, WM_LOADER_RESPONSE);
  }
}

TEST_F(EngineTest, ClosedLinkRunsOutItsAttempts) {
  engine.StopWorker();
  engine.CloseLink();
  engine.StartWorker(&queue);
  engine.Build(CMD_VERSION, 5, 200);
  auto note = Next();
  ASSERT_TRUE(note);
  EXPECT_EQ(note->message, WM_LOADER_NO_RESPONSE);
  EXPECT_TRUE(device.Sent().empty());
}

}  // namespace
}  // namespace halvor
