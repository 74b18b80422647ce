// The worker against a device whose every reply the test writes: re-sends,
// the no-response verdict, and which frames count as the answer. Time moves
// only when the test moves it, so the ticks at which frames go out are exact
// however busy the machine is.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "protocol/loader_engine.h"
#include "protocol/notify_queue.h"
#include "util/bytes.h"
#include "util/hex_writer.h"
#include "util/manual_clock.h"
#include "util/notices.h"
#include "util/scripted_backend.h"
#include "util/temp_file.h"

namespace halvor {
namespace {

using test::Bytes;
using test::IsNoResponse;
using test::IsReply;
using ::testing::Each;
using ::testing::Eq;
using namespace std::chrono_literals;

class WorkerTest : public ::testing::Test {
 protected:
  WorkerTest() = default;
  // A clock that starts at tick `start`.
  explicit WorkerTest(uint32_t start) : clock(start) {}

  test::CManualClock clock;
  test::CScriptedBackend device{&clock};
  CNotifyQueue queue;  // outlives the engine, whose worker posts to it
  CLoaderEngine engine{device, clock};

  void SetUp() override {
    ASSERT_TRUE(engine.OpenLink(TargetVendorId, TargetProductId));
    engine.StartWorker(&queue);
  }

  // The next notice, waiting up to two seconds of real time.
  std::optional<LoaderNote> Next() { return queue.Take(2s); }

  // Moves the clock on by `ticks` in steps the worker follows one by one.
  void Pass(uint32_t ticks, uint32_t step = 100) {
    for (uint32_t done = 0; done < ticks; done += step)
      ASSERT_TRUE(clock.AdvanceAndSettle(std::min(step, ticks - done)));
  }

  // Nothing is sent or posted while `ticks` pass.
  void ExpectQuietFor(uint32_t ticks) {
    const size_t sent = device.Sent().size();
    Pass(ticks);
    EXPECT_EQ(device.Sent().size(), sent);
    EXPECT_FALSE(queue.Take(10ms)) << "unexpected notice";
  }

  // Sends each further attempt of a request sent every `interval` ticks:
  // nothing goes out when the interval has just run out, the next attempt
  // one tick later. Returns the gaps between the sends.
  std::vector<uint32_t> RunOutAttempts(size_t attempts, uint32_t interval) {
    for (size_t sent = 1; sent < attempts; ++sent) {
      EXPECT_TRUE(clock.AdvanceAndSettle(interval));
      EXPECT_EQ(device.Sent().size(), sent) << "sent before the interval had passed";
      EXPECT_TRUE(clock.AdvanceAndSettle(1));
      EXPECT_TRUE(device.WaitSent(sent + 1)) << "attempt " << sent + 1 << " never went out";
    }
    std::vector<uint32_t> gaps;
    auto at = device.SentAt();
    for (size_t i = 1; i < at.size(); ++i) gaps.push_back(at[i] - at[i - 1]);
    return gaps;
  }
};

TEST_F(WorkerTest, SilentDeviceGetsEveryAttemptThenOneNoResponse) {
  engine.Build(CMD_VERSION, kRetryVersion);
  ASSERT_TRUE(device.WaitSent(1));
  std::vector<uint32_t> gaps = RunOutAttempts(30, 200);
  ASSERT_EQ(gaps.size(), 29u);
  EXPECT_THAT(gaps, Each(Eq(201u)));
  // The verdict comes at the next send step after the last send.
  EXPECT_THAT(Next(), IsNoResponse(CMD_VERSION));
  ExpectQuietFor(1000);
  EXPECT_EQ(device.Sent().size(), 30u);
}

// Across the wrap of the 32-bit tick count every gap is still exactly one
// interval and a tick: the wrap neither holds a send back nor lets it out early.
// The worker's own clock starts just before the 32-bit tick count wraps.
class WorkerTickWrap : public WorkerTest {
 protected:
  WorkerTickWrap() : WorkerTest(0xFFFFFFFFu - 1000) {}
};

TEST_F(WorkerTickWrap, NeitherHoldsBackNorHastens) {
  engine.Build(CMD_VERSION, 10, 200);
  ASSERT_TRUE(device.WaitSent(1));
  const std::vector<uint32_t> gaps = RunOutAttempts(10, 200);
  auto at = device.SentAt();
  EXPECT_GT(at.front(), 0xFFFFF000u);  // the first sends before the wrap,
  EXPECT_LT(at.back(), 0x00001000u);   // the last ones after it
  ASSERT_EQ(gaps.size(), 9u);
  EXPECT_THAT(gaps, Each(Eq(201u)));
  EXPECT_THAT(Next(), IsNoResponse(CMD_VERSION));
}

TEST_F(WorkerTest, ReplyAfterSecondSendStopsSending) {
  engine.Build(CMD_ERASE, 3, 200);
  ASSERT_TRUE(device.WaitSent(1));
  ASSERT_TRUE(clock.AdvanceAndSettle(201));
  ASSERT_TRUE(device.WaitSent(2));
  device.Reply({CMD_ERASE});
  EXPECT_THAT(Next(), IsReply(CMD_ERASE));
  EXPECT_EQ(engine.Request().attempts_left, 0);
  ExpectQuietFor(1000);
  EXPECT_EQ(device.Sent().size(), 2u);
}

TEST_F(WorkerTest, ReplyDataTravelsWithTheNotice) {
  engine.Build(CMD_VERSION, kRetryVersion);
  ASSERT_TRUE(device.WaitSent(1));
  device.Reply({CMD_VERSION, 0x01, 0xC8});
  EXPECT_THAT(Next(), IsReply(CMD_VERSION, Bytes{0x01, 0xC8}));
}

// Frames that do not answer the request in flight are dropped and the
// request goes on: another code, a reply too short to read, a duplicate.
TEST_F(WorkerTest, FramesThatAnswerNothingAreDropped) {
  engine.Build(CMD_VERSION, kRetryVersion);
  ASSERT_TRUE(device.WaitSent(1));
  device.Reply({CMD_ERASE});       // another command's code
  device.Reply({0x77, 1, 2});      // a code no command has
  device.Reply({CMD_VERSION, 1});  // a version reply without its minor
  ASSERT_TRUE(clock.AdvanceAndSettle(201));
  ASSERT_TRUE(device.WaitSent(2));  // still polling
  device.Reply({CMD_VERSION, 1, 2});
  EXPECT_THAT(Next(), IsReply(CMD_VERSION, Bytes{1, 2}));
  device.Reply({CMD_VERSION, 1, 2});  // late duplicate of the same answer
  ExpectQuietFor(1000);
}

TEST_F(WorkerTest, ReplyBeforeAnySendIsNoAnswer) {
  device.Reply({CMD_ERASE});  // arrives before the request goes out
  Pass(300);
  engine.Build(CMD_ERASE, 2, 200);
  ASSERT_TRUE(device.WaitSent(1));
  EXPECT_FALSE(queue.Take(10ms));
  ASSERT_TRUE(clock.AdvanceAndSettle(201));
  EXPECT_THAT(Next(), IsNoResponse(CMD_ERASE));
  EXPECT_EQ(device.Sent().size(), 2u);
}

TEST_F(WorkerTest, LateReplyAfterTheNoResponseNoticeIsDropped) {
  engine.Build(CMD_ERASE, 1, 50);
  EXPECT_THAT(Next(), IsNoResponse(CMD_ERASE));
  device.Reply({CMD_ERASE});
  ExpectQuietFor(1000);
}

TEST_F(WorkerTest, StartCommandUnansweredPostsNothing) {
  engine.Build(CMD_START_APP, kRetryStartAsked);
  EXPECT_TRUE(engine.WaitStartSent(2s));
  ASSERT_TRUE(device.WaitSent(1));
  ExpectQuietFor(1000);
  EXPECT_EQ(device.Sent().size(), 1u);
  EXPECT_EQ(device.Sent()[0], Bytes{CMD_START_APP});
}

// The wait for the start command ends only once the link has written it.
TEST_F(WorkerTest, WaitStartSentWaitsForTheStartCommandItself) {
  engine.Build(CMD_VERSION, kRetryVersion);
  ASSERT_TRUE(device.WaitSent(1));
  EXPECT_FALSE(engine.WaitStartSent(20ms));  // a frame went out, but not the start command
  engine.StopWorker();
  engine.Build(CMD_START_APP, kRetryStartAsked);
  EXPECT_FALSE(engine.WaitStartSent(20ms));  // built, but no worker sends it
  engine.StartWorker(&queue);
  // Built while the version request still awaits its reply: it goes out
  // once that request's interval has run out.
  EXPECT_FALSE(engine.WaitStartSent(20ms));
  ASSERT_TRUE(clock.AdvanceAndSettle(201));
  EXPECT_TRUE(engine.WaitStartSent(2s));
  EXPECT_EQ(device.Sent().back(), Bytes{CMD_START_APP});
}

TEST_F(WorkerTest, ProgressCountsAttempts) {
  engine.Build(CMD_ERASE, kRetryErase);
  ASSERT_TRUE(device.WaitSent(1));
  uint32_t cur = 0, total = 0;
  engine.GetProgress(cur, total);
  EXPECT_EQ(cur, 1u);
  EXPECT_EQ(total, 3u);
}

TEST_F(WorkerTest, ProgramBatchesChainToTheEndOfTheFile) {
  std::vector<std::string> lines = {test::Linear(0x1D00)};
  for (int i = 0; i < 15; ++i)
    lines.push_back(test::HexLine(0, static_cast<uint16_t>(i * 4), {1, 2, 3, 4}));
  lines.push_back(test::EndOfFile());
  ASSERT_TRUE(engine.LoadHexPath(test::WriteFile(test::Lines(lines), "chain.hex")));
  ASSERT_TRUE(engine.Build(CMD_PROGRAM, kRetryBatch));
  ASSERT_TRUE(device.WaitSent(1));
  // Progress counts the records read against the file's lines.
  uint32_t cur = 0, total = 0;
  engine.GetProgress(cur, total);
  EXPECT_EQ(cur, 11u);
  EXPECT_EQ(total, 17u);
  device.Reply({CMD_PROGRAM});
  ASSERT_TRUE(device.WaitSent(2));
  EXPECT_FALSE(queue.Take(10ms));  // the worker chained the second batch itself
  engine.GetProgress(cur, total);
  EXPECT_EQ(cur, 17u);
  device.Reply({CMD_PROGRAM});
  EXPECT_THAT(Next(), IsReply(CMD_PROGRAM));
  ExpectQuietFor(1000);
  EXPECT_EQ(device.Sent().size(), 2u);
}

TEST_F(WorkerTest, WorkerStopsAndStartsAgainAndLinkReopens) {
  for (int round = 0; round < 3; ++round) {
    engine.StopWorker();
    EXPECT_FALSE(engine.HasWorker());
    engine.CloseLink();
    EXPECT_FALSE(engine.IsLinkOpen());
    ASSERT_TRUE(engine.OpenLink(TargetVendorId, TargetProductId));
    engine.StartWorker(&queue);
    EXPECT_TRUE(engine.HasWorker());
    size_t before = device.Sent().size();
    engine.Build(CMD_VERSION, kRetryVersion);
    ASSERT_TRUE(device.WaitSent(before + 1));
    device.Reply({CMD_VERSION, 1, 2});
    EXPECT_THAT(Next(), IsReply(CMD_VERSION));
  }
}

TEST_F(WorkerTest, ClosedLinkRunsOutItsAttempts) {
  engine.StopWorker();
  engine.CloseLink();
  engine.StartWorker(&queue);
  engine.Build(CMD_VERSION, 5, 200);
  std::optional<LoaderNote> note;
  for (int i = 0; i < 10 && !note; ++i) {
    ASSERT_TRUE(clock.AdvanceAndSettle(201));
    note = queue.Take(10ms);
  }
  EXPECT_THAT(note, IsNoResponse(CMD_VERSION));
  EXPECT_TRUE(device.Sent().empty());
}

// The worker takes its verdict in the send step and reports it in the next
// receive step, after its sleep. Stopped in that sleep and started again on
// the closed link (Connect found no device), the next worker still reports
// it; a link opened anew instead drops it, since the request belonged to the
// device before. Sleeps are stretched so the stop lands in that gap.
class WorkerStopTest : public WorkerTest, public ::testing::WithParamInterface<bool> {
 protected:
  // Stops the worker between a verdict and its report. False when the test
  // thread was too slow to get there (the report already went out).
  bool StopWithVerdictPending() {
    engine.Build(CMD_VERSION, 1, 10);
    const auto give_up = std::chrono::steady_clock::now() + 2s;
    while (!engine.Request().no_response) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      std::this_thread::sleep_for(100us);
    }
    engine.StopWorker();
    if (engine.Request().no_response) return true;
    queue.Take(10ms);  // the report that beat the stop
    engine.StartWorker(&queue);
    return false;
  }
};

TEST_P(WorkerStopTest, VerdictTakenBeforeAStopIsKeptForItsRequest) {
  const bool reopened = GetParam();
  clock.StretchSleeps(200ms);
  bool pending = false;
  for (int attempt = 0; attempt < 5 && !pending; ++attempt) pending = StopWithVerdictPending();
  ASSERT_TRUE(pending) << "never stopped the worker between verdict and report";
  engine.CloseLink();
  if (reopened) {
    ASSERT_TRUE(engine.OpenLink(TargetVendorId, TargetProductId));
  }
  clock.StretchSleeps(100us);
  engine.StartWorker(&queue);
  if (reopened) {
    ExpectQuietFor(1000);
  } else {
    EXPECT_THAT(Next(), IsNoResponse(CMD_VERSION));
  }
}

INSTANTIATE_TEST_SUITE_P(ClosedOrReopened, WorkerStopTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "LinkOpenedAnew" : "LinkLeftClosed";
                         });

}  // namespace
}  // namespace halvor

namespace halvor {
namespace {

// The worker's rules stepped by hand, as a front end without threads (the
// browser page) drives them: each Step reads what came and sends what is
// due, on the same schedule and with the same verdicts as the thread.
TEST(WorkerStepTest, StepsByHandSendResendAndReportAsTheThreadDoes) {
  test::CManualClock clock;
  test::CScriptedBackend device{&clock};
  CNotifyQueue queue;
  CLoaderEngine engine{device, clock};
  ASSERT_TRUE(engine.OpenLink(TargetVendorId, TargetProductId));
  engine.SetNotifyWindow(&queue);

  engine.Build(CMD_ERASE, 3, 200);
  EXPECT_FALSE(engine.Step());
  EXPECT_EQ(device.Sent().size(), 1u);
  clock.Advance(200);
  engine.Step();
  EXPECT_EQ(device.Sent().size(), 1u) << "sent again before its interval had passed";
  clock.Advance(1);
  engine.Step();
  EXPECT_EQ(device.Sent().size(), 2u);
  device.Reply({CMD_ERASE});
  EXPECT_TRUE(engine.Step());
  EXPECT_THAT(queue.Take(0ms), IsReply(CMD_ERASE));
  clock.Advance(1000);
  engine.Step();
  EXPECT_EQ(device.Sent().size(), 2u);

  // Unanswered: every attempt, then one no-response notice.
  engine.Build(CMD_VERSION, 2, 200);
  engine.Step();
  clock.Advance(201);
  engine.Step();
  EXPECT_EQ(device.Sent().size(), 4u);
  clock.Advance(201);
  engine.Step();  // the verdict
  engine.Step();  // its report
  EXPECT_THAT(queue.Take(0ms), IsNoResponse(CMD_VERSION));
  EXPECT_FALSE(engine.HasWorker());
}

}  // namespace
}  // namespace halvor
