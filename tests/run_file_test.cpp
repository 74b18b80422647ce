// What a program run sends of its file: a clean file goes on the wire
// exactly as the records stand, and each run reads the file once, when it
// starts, so a file changed meanwhile can never give a checksum of neither
// version, and a file rebuilt between runs is what the next run sends.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/message_format.h"
#include "hex/hex_source.h"
#include "protocol/session.h"
#include "protocol/session_driver.h"
#include "protocol/session_texts.h"
#include "sim/sim_backend.h"
#include "util/flash.h"
#include "util/hex_writer.h"
#include "util/session_run.h"
#include "util/temp_file.h"
#include "util/wire_oracle.h"

namespace halvor {
namespace {

using test::CSessionRun;

// `records` 16-byte records of `fill` from 0x9D000000.
std::string Firmware(uint8_t fill, int records) {
  std::vector<std::string> lines = {test::Linear(0x1D00)};
  for (int i = 0; i < records; ++i)
    lines.push_back(
        test::HexLine(0, static_cast<uint16_t>(i * 16), std::vector<uint8_t>(16, fill)));
  lines.push_back(test::EndOfFile());
  return test::Lines(lines);
}

// A clean file goes out as it always has: every report the device receives
// is the one worked out independently from the file's text.
TEST(RunFile, ACleanFileGoesOnTheWireExactlyAsItsRecordsStand) {
  std::vector<std::string> files = {std::string(HALVOR_EXAMPLES) + "/demo.hex"};
  for (const auto& entry : std::filesystem::directory_iterator(HALVOR_TEST_DATA)) {
    if (entry.path().extension() == ".hex") files.push_back(entry.path().string());
  }
  ASSERT_GE(files.size(), 8u);
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    CSessionRun run;
    run.session.set_start_application(true);
    ASSERT_TRUE(run.engine.LoadHexPath(file));
    ASSERT_EQ(run.Run(), SessionOutcome::Verified);
    ASSERT_TRUE(run.session.FileCheck().Clean());
    std::string why;
    EXPECT_TRUE(test::SameFrames(test::ExpectedProgramRun(test::ReadFile(file)),
                                 run.recorder.Reports(), &why))
        << why;
  }
}

// The file rewritten in place while a run writes it: the run goes on with
// what it read at its start, and verifies that.
TEST(RunFile, AFileRewrittenDuringARunVerifiesWhatTheRunRead) {
  SimOptions options;
  options.usb_timing = true;  // a run long enough to change the file in the middle
  CSessionRun run(options, 5);
  const std::string old_content = Firmware(0x11, 300);
  const std::string path = test::WriteFile(old_content, "rewritten.hex");
  ASSERT_TRUE(run.engine.LoadHexPath(path));
  std::atomic<bool> rewritten{false};
  std::thread writer([&] {
    // Once the batches are on their way, as a build tool would: truncate, write.
    while (run.sim.Stats().frames_by_code[CMD_PROGRAM] < 3) std::this_thread::yield();
    std::ofstream(path, std::ios::binary | std::ios::trunc) << Firmware(0x22, 200);
    rewritten = true;
  });
  const SessionOutcome outcome = run.Run();
  writer.join();
  EXPECT_TRUE(rewritten);
  EXPECT_EQ(outcome, SessionOutcome::Verified);
  EXPECT_THAT(run.sim.Flash(), test::SameFlash(test::ImageOf(test::WriteFile(old_content))));
}

// A file that a writer keeps saving anew while runs start, with a pause
// after each save: each run is either turned down (the file changed while it
// was read) or verifies one whole version; no run fails its verification, as
// one would whose records and checksum came from different reads.
TEST(RunFile, ARunNeverMixesTwoVersionsOfAFile) {
  const std::string a = Firmware(0x11, 120), b = Firmware(0x22, 90);
  const std::string path = test::WriteFile(a, "churn.hex");
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; !stop; ++i) {
      std::ofstream(path, std::ios::binary | std::ios::trunc) << (i % 2 ? b : a);
      std::this_thread::sleep_for(std::chrono::milliseconds(i % 3 == 0 ? 60 : 1));
    }
  });
  const std::vector<uint8_t> image_a = test::ImageOf(test::WriteFile(a)),
                             image_b = test::ImageOf(test::WriteFile(b));
  int verified = 0;
  // Twelve runs, and more while none got through: a turned-down run takes
  // a millisecond or two, and on a busy machine the writer can be held up
  // between emptying the file and filling it for longer than twelve of them.
  for (int i = 0; i < 12 || (verified == 0 && i < 2000); ++i) {
    CSessionRun run;
    run.engine.hex().set_read_timing({&SystemClock(), 10, 300});
    if (!run.engine.LoadHexPath(path)) {
      EXPECT_EQ(run.engine.hex().LoadError(), kErrorChangedWhileRead);
      continue;
    }
    const SessionOutcome outcome = run.Run();
    if (outcome == SessionOutcome::None) continue;  // turned down: nothing was sent
    EXPECT_EQ(outcome, SessionOutcome::Verified);
    const std::vector<uint8_t> flash = run.sim.Flash();
    EXPECT_THAT(flash, ::testing::AnyOf(test::SameFlash(image_a), test::SameFlash(image_b)));
    ++verified;
  }
  stop = true;
  writer.join();
  EXPECT_GT(verified, 0);
}

// One file loaded once, rebuilt between runs in place and by rename (a new
// file moved over the old name, which a handle opened before never sees,
// and which Windows allows only as no handle is kept between runs there):
// each run sends the file as it is when the run starts.
TEST(RunFile, AFileRebuiltBetweenRunsIsWhatTheNextRunSends) {
  CSessionRun run;
  const std::string path = test::WriteFile(Firmware(0x11, 20), "rebuilt.hex");
  ASSERT_TRUE(run.engine.LoadHexPath(path));
  ASSERT_EQ(run.Run(), SessionOutcome::Verified);
  EXPECT_THAT(run.sim.Flash(), test::SameFlash(test::ImageOf(test::WriteFile(Firmware(0x11, 20)))));

  std::ofstream(path, std::ios::binary | std::ios::trunc) << Firmware(0x22, 30);
  ASSERT_EQ(run.Run(), SessionOutcome::Verified);
  EXPECT_THAT(run.sim.Flash(), test::SameFlash(test::ImageOf(test::WriteFile(Firmware(0x22, 30)))));

  const std::string fresh = test::WriteFile(Firmware(0x33, 10), "rebuilt.hex.new");
  // Replacing the old name, which Windows' rename() refuses to do.
  std::error_code renamed;
  std::filesystem::rename(fresh, path, renamed);
  ASSERT_FALSE(renamed) << renamed.message();
  ASSERT_EQ(run.Run(), SessionOutcome::Verified);
  EXPECT_THAT(run.sim.Flash(), test::SameFlash(test::ImageOf(test::WriteFile(Firmware(0x33, 10)))));

  // Broken in place: turned down, and the device keeps what it had.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << Firmware(0x44, 10).substr(0, 100);
  EXPECT_EQ(run.Run(), SessionOutcome::None);
  EXPECT_THAT(run.view.lines, ::testing::Contains(texts::kHasProblems));
  EXPECT_THAT(run.sim.Flash(), test::SameFlash(test::ImageOf(test::WriteFile(Firmware(0x33, 10)))));
}

// A file deleted after a run read it: the next run sends it as that run
// read it, the file as loaded (POSIX reads it through the handle kept open;
// Windows, which keeps none so that a rename over the file can work, keeps
// the text read last). A file under its name again is what the run after
// sends.
TEST(RunFile, AFileDeletedAfterARunReadItIsSentAsItWasRead) {
  CSessionRun run;
  const std::string path = test::WriteFile(Firmware(0x11, 20), "deleted.hex");
  const std::vector<uint8_t> first = test::ImageOf(test::WriteFile(Firmware(0x11, 20)));
  ASSERT_TRUE(run.engine.LoadHexPath(path));
  ASSERT_EQ(run.Run(), SessionOutcome::Verified);
  ASSERT_TRUE(std::filesystem::remove(path));
  ASSERT_EQ(run.Run(), SessionOutcome::Verified);
  EXPECT_THAT(run.sim.Flash(), test::SameFlash(first));

  test::WriteFile(Firmware(0x22, 30), "deleted.hex");
  ASSERT_EQ(run.Run(), SessionOutcome::Verified);
  EXPECT_THAT(run.sim.Flash(), test::SameFlash(test::ImageOf(test::WriteFile(Firmware(0x22, 30)))));
}

// Where no handle is kept between reads (Windows' way, tried here wherever
// the tests run), a file gone with no text read last to send (the last read
// failed) turns the run down, saying why, and the device keeps what it had.
TEST(RunFile, ClosedBetweenReadsAFileGoneAfterAFailedReadIsRefusedSayingWhy) {
  CSessionRun run;
  run.engine.hex().set_keep_open(false);
  const std::string path = test::WriteFile(Firmware(0x11, 20), "vanished.hex");
  const std::vector<uint8_t> first = test::ImageOf(test::WriteFile(Firmware(0x11, 20)));
  ASSERT_TRUE(run.engine.LoadHexPath(path));
  ASSERT_EQ(run.Run(), SessionOutcome::Verified);

  // The file never holds still long enough for this timing, with no look at
  // who writes it.
  run.engine.hex().set_read_timing({&SystemClock(), 60'000, 0, false});
  EXPECT_EQ(run.Run(), SessionOutcome::None);
  EXPECT_THAT(run.view.lines, ::testing::Contains(FormatMessage(texts::kChangedWhileRead,
                                                                {std::string("vanished.hex")})));
  run.engine.hex().set_read_timing(ReadTiming{});

  ASSERT_TRUE(std::filesystem::remove(path));
  run.view.lines.clear();
  EXPECT_EQ(run.Run(), SessionOutcome::None);
  EXPECT_THAT(run.view.lines, ::testing::Contains(texts::kLoadFailed));
  EXPECT_THAT(run.view.lines, ::testing::Contains(DescribeReadFailure(path, ENOENT)));
  EXPECT_THAT(run.sim.Flash(), test::SameFlash(first));
}

}  // namespace
}  // namespace halvor
