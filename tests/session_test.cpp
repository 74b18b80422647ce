// The session's decisions — the worker's notices, device-change notices and
// failing reads each become one outcome — and the driver that follows a
// session to its end.
#include "protocol/session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "common/crc16.h"
#include "hex/hex_source.h"
#include "protocol/session_driver.h"
#include "protocol/session_texts.h"
#include "sim/sim_backend.h"
#include "util/flash.h"
#include "util/hex_writer.h"
#include "util/manual_clock.h"
#include "util/scripted_backend.h"
#include "util/session_run.h"
#include "util/temp_file.h"

namespace halvor {
namespace {

using Outcome = SessionOutcome;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class CRecordingView : public ISessionView {
 public:
  void AppendLog(const std::string& line) override { lines.push_back(line); }
  void ClearLog() override { lines.clear(); }
  std::vector<std::string> lines;
};

// One session over the scripted device, its link open, no worker: the test
// hands the session its inputs itself.
class CScriptedSession {
 public:
  explicit CScriptedSession(bool open = true) {
    if (open) {
      EXPECT_TRUE(engine.OpenLink(TargetVendorId, TargetProductId));
    }
  }
  test::CManualClock clock;
  test::CScriptedBackend device{&clock};
  CLoaderEngine engine{device, clock};
  CRecordingView view;
  CSession session{engine, view};

  // One read of the link, as the worker makes them.
  void Read() {
    uint8_t report[CHidLink::kReportData];
    engine.link().Read(report);
  }
};

TEST(SessionDecides, OnlyTheOpenDevicesRemovalIsTheDeviceGone) {
  const std::string path = test::CScriptedBackend::kPath;  // "test:Scripted-0"
  struct Case {
    uint32_t event, type;
    std::string path;
    Outcome outcome;
  };
  const Case cases[] = {
      {kDeviceRemoveComplete, kDeviceTypeInterface, path, Outcome::DeviceGone},
      {kDeviceRemoveComplete, kDeviceTypeInterface, "TEST:SCRIPTED-0", Outcome::DeviceGone},
      {kDeviceQueryRemove, kDeviceTypeInterface, path, Outcome::DeviceGone},
      {kDeviceQueryRemoveFailed, kDeviceTypeInterface, path, Outcome::DeviceGone},
      {kDeviceRemovePending, kDeviceTypeInterface, path, Outcome::DeviceGone},
      {kDeviceSpecificEvent, kDeviceTypeInterface, path, Outcome::DeviceGone},
      {kDeviceArrival, kDeviceTypeInterface, path, Outcome::None},
      {kDeviceSpecificEvent + 1, kDeviceTypeInterface, path, Outcome::None},
      {kDeviceRemoveComplete, 3, path, Outcome::None},
      {kDeviceRemoveComplete, kDeviceTypeInterface, "test:Scripted-1", Outcome::None},
      {kDeviceRemoveComplete, kDeviceTypeInterface, path + " ", Outcome::None},
  };
  for (const Case& c : cases) {
    CScriptedSession s;
    EXPECT_EQ(s.session.OnDeviceChange(c.event, c.type, c.path), c.outcome)
        << std::hex << c.event << " " << c.type << " " << c.path;
    EXPECT_EQ(s.session.DeviceGone(), c.outcome == Outcome::DeviceGone);
  }
  // Nothing ever opened: no notice can be about our device.
  CScriptedSession never(/*open=*/false);
  EXPECT_EQ(never.session.OnDeviceChange(kDeviceRemoveComplete, kDeviceTypeInterface, path),
            Outcome::None);
}

// A notice acts only while the link is open: after the link was closed (on
// Disconnect, after the start command, after failing reads) a late notice for
// the same path, whose node may by now be another device's, does nothing.
TEST(SessionDecides, ANoticeActsOnlyWhileTheLinkIsOpen) {
  const std::string path = test::CScriptedBackend::kPath;
  CScriptedSession s;
  s.engine.CloseLink();
  EXPECT_EQ(s.session.OnDeviceChange(kDeviceRemoveComplete, kDeviceTypeInterface, path),
            Outcome::None);
  EXPECT_FALSE(s.session.DeviceGone());
  ASSERT_TRUE(s.engine.OpenLink(TargetVendorId, TargetProductId));
  EXPECT_EQ(s.session.OnDeviceChange(kDeviceRemoveComplete, kDeviceTypeInterface, path),
            Outcome::DeviceGone);
}

// The device leaving between the erase request and the last batch's reply
// cuts the run short, and the log says so in one line; before the erase, in
// the verification and after the start command leaving says nothing more.
TEST(SessionDecides, LeavingBeforeEveryBatchIsWrittenIsLoggedAsNotCompleted) {
  const std::string file = test::WriteFile(
      test::Lines({test::Linear(0x1D00), test::HexLine(0, 0, {1, 2, 3, 4}), test::EndOfFile()}));
  enum class Stage { Connected, Erasing, Programming, Verifying, Started, Unanswered };
  struct Case {
    Stage stage;
    bool cut_short;
  };
  const Case cases[] = {
      {Stage::Connected, false}, {Stage::Erasing, true},  {Stage::Programming, true},
      {Stage::Verifying, false}, {Stage::Started, false}, {Stage::Unanswered, false},
  };
  for (const Case& c : cases) {
    for (bool notice : {true, false}) {
      SCOPED_TRACE(static_cast<int>(c.stage) * 10 + notice);
      CScriptedSession s;
      ASSERT_TRUE(s.engine.LoadHexPath(file));
      s.session.RequestVersion();
      ASSERT_EQ(s.session.OnLoaderResponse(CMD_VERSION, {1, 2}), Outcome::Connected);
      if (c.stage != Stage::Connected) s.session.StartErase();
      if (c.stage >= Stage::Programming && c.stage != Stage::Unanswered) {
        ASSERT_EQ(s.session.OnLoaderResponse(CMD_ERASE, {}), Outcome::Programming);
      }
      if (c.stage >= Stage::Verifying && c.stage != Stage::Unanswered) {
        ASSERT_EQ(s.session.OnLoaderResponse(CMD_PROGRAM, {}), Outcome::Verifying);
      }
      if (c.stage == Stage::Started) {
        uint16_t crc = s.engine.hex().BuildImage().checksum;
        ASSERT_EQ(s.session.OnLoaderResponse(
                      CMD_VERIFY, {static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8)}),
                  Outcome::Verified);
      }
      if (c.stage == Stage::Unanswered) {
        ASSERT_EQ(s.session.OnLoaderNoResponse(CMD_ERASE), Outcome::NoResponse);
      }
      s.view.lines.clear();
      if (notice) {
        EXPECT_EQ(s.session.OnDeviceChange(kDeviceRemoveComplete, kDeviceTypeInterface,
                                           test::CScriptedBackend::kPath),
                  Outcome::DeviceGone);
      } else {  // where no notices come: reads that keep failing
        s.device.Unplug();
        s.Read();
        s.clock.Advance(CHidLink::kGoneAfterFailingMs);
        EXPECT_EQ(s.session.CheckLink(), Outcome::DeviceGone);
      }
      if (c.cut_short) {
        EXPECT_THAT(s.view.lines, ElementsAre(texts::kCutShort));
      } else {
        EXPECT_THAT(s.view.lines, IsEmpty());
      }
    }
  }
}

// Where no notices come, reads that fail (rather than time out) for long
// enough count as the device gone; a read that works again resets the count.
TEST(SessionDecides, ReadsThatKeepFailingAreTheDeviceGone) {
  CScriptedSession s;
  s.Read();
  EXPECT_EQ(s.session.CheckLink(), Outcome::None);
  s.device.Unplug();
  s.Read();  // the first failing read
  s.clock.Advance(CHidLink::kGoneAfterFailingMs - 1);
  s.Read();
  EXPECT_EQ(s.session.CheckLink(), Outcome::None);
  s.clock.Advance(1);
  EXPECT_EQ(s.session.CheckLink(), Outcome::DeviceGone);
  // A closed link has nothing left to lose.
  s.engine.CloseLink();
  EXPECT_EQ(s.session.CheckLink(), Outcome::None);
}

// A run that is over when the device leaves takes silence from a device that
// has left as the device gone, and says nothing of the silence; the window
// reports silence as it comes. A link closed on purpose (the window searched
// again and found nothing) is no sign of a device leaving.
TEST(SessionDecides, SilenceFromADeviceThatLeftEndsARunAsGone) {
  enum class Gone { No, RemovalNoticed, ReadFailed, LinkClosed };
  struct Case {
    bool run_ends_when_gone;
    Gone gone;
    Outcome outcome;
  };
  const Case cases[] = {
      {true, Gone::No, Outcome::NoResponse},
      {true, Gone::RemovalNoticed, Outcome::DeviceGone},
      {true, Gone::ReadFailed, Outcome::DeviceGone},
      {true, Gone::LinkClosed, Outcome::NoResponse},
      {false, Gone::RemovalNoticed, Outcome::NoResponse},
      {false, Gone::ReadFailed, Outcome::NoResponse},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.gone) + 10 * c.run_ends_when_gone);
    CScriptedSession s;
    s.session.set_run_ends_when_gone(c.run_ends_when_gone);
    s.session.RequestVersion();
    s.view.lines.clear();
    switch (c.gone) {
      case Gone::No:
        s.Read();
        break;
      case Gone::RemovalNoticed:
        s.session.OnDeviceChange(kDeviceRemoveComplete, kDeviceTypeInterface,
                                 test::CScriptedBackend::kPath);
        break;
      case Gone::ReadFailed:
        s.device.Unplug();
        s.Read();
        break;
      case Gone::LinkClosed:
        s.engine.CloseLink();
        s.Read();
        break;
    }
    EXPECT_EQ(s.session.OnNotice({WM_LOADER_NO_RESPONSE, CMD_VERSION, {}}), c.outcome);
    if (c.outcome == Outcome::NoResponse) {
      EXPECT_THAT(s.view.lines, ElementsAre(texts::kNoResponse));
    } else {
      EXPECT_THAT(s.view.lines, IsEmpty());
    }
  }
}

// A removal noticed before a new version request concerns the device before.
TEST(SessionDecides, ANewVersionRequestForgetsAnEarlierRemoval) {
  CScriptedSession s;
  s.session.set_run_ends_when_gone(true);
  s.session.OnDeviceChange(kDeviceRemoveComplete, kDeviceTypeInterface,
                           test::CScriptedBackend::kPath);
  s.session.RequestVersion();
  EXPECT_FALSE(s.session.DeviceGone());
  EXPECT_EQ(s.session.OnLoaderNoResponse(CMD_VERSION), Outcome::NoResponse);
}

// --- The driver, against the simulated bootloader ---

class CPhases : public IProgressSink {
 public:
  void OnProgress(const Progress& p) override {
    if (phases.empty() || phases.back() != p.phase) phases.push_back(p.phase);
    EXPECT_LE(p.current, p.total) << PhaseName(p.phase);
    last = p;
  }
  std::vector<Phase> phases;
  Progress last;
};

std::string Firmware(int records) {
  std::vector<std::string> lines = {test::Linear(0x1D00)};
  for (int i = 0; i < records; ++i)
    lines.push_back(test::HexLine(0, static_cast<uint16_t>(i * 16),
                                  std::vector<uint8_t>(16, static_cast<uint8_t>(i))));
  lines.push_back(test::EndOfFile());
  return test::WriteFile(test::Lines(lines));
}

// One device and everything that talks to it, on a clock 50 times faster
// than real time.
class CSimRun {
 public:
  explicit CSimRun(const std::vector<std::string>& faults = {}) {
    SimOptions options;
    std::string error;
    EXPECT_TRUE(ParseSimFaults(faults, &options.faults, &error)) << error;
    sim = std::make_unique<CSimBackend>(clock, options);
    engine = std::make_unique<CLoaderEngine>(*sim, clock);
    session = std::make_unique<CSession>(*engine, view);
  }
  RunEnd Run(RunGoal goal, const std::string& hexPath = "") {
    if (!hexPath.empty()) {
      EXPECT_TRUE(engine->LoadHexPath(hexPath));
    }
    EXPECT_TRUE(engine->OpenLink(TargetVendorId, TargetProductId));
    CSessionDriver driver(*engine, *session, [this] { return sim->TakeRemovals(); });
    driver.set_cancel_flag(cancel);
    return driver.Run(goal, &progress);
  }

  CScaledClock clock{50};
  std::unique_ptr<CSimBackend> sim;
  std::unique_ptr<CLoaderEngine> engine;
  CRecordingView view;
  std::unique_ptr<CSession> session;
  CPhases progress;
  const std::atomic<bool>* cancel = nullptr;
};

TEST(SessionDriver, ProgramRunGoesThroughEachPhaseAndEndsWithTheStartSent) {
  const std::string file = Firmware(40);
  CSimRun run;
  RunEnd end = run.Run(RunGoal::Program, file);
  EXPECT_EQ(end.outcome, Outcome::Verified);
  EXPECT_TRUE(end.start_sent);
  EXPECT_THAT(run.progress.phases, ElementsAre(Phase::Connect, Phase::Erase, Phase::Program,
                                               Phase::Verify, Phase::Start));
  EXPECT_THAT(run.view.lines, ElementsAre(texts::kConnected, "Bootloader Firmware Version: 1.2",
                                          texts::kErased, texts::kProgrammed, texts::kVerified));
  EXPECT_THAT(run.sim->Flash(), test::SameFlash(test::ImageOf(file)));
  EXPECT_EQ(run.sim->Stats().frames_by_code[CMD_START_APP], 1u);
  EXPECT_FALSE(run.engine->HasWorker());
}

// The verification carries the range and checksum that the run's file check
// worked out from the run's snapshot: past the batches, which read each
// record once, nothing goes over the file again (the window builds no second
// image on its thread), and the device is still held to that checksum.
TEST(SessionDriver, VerificationReusesTheImageOfTheRunsCheck) {
  const std::string file = Firmware(40);
  test::CSessionRun run;
  ASSERT_TRUE(run.engine.LoadHexPath(file));
  ASSERT_EQ(run.Run(RunGoal::Program), SessionOutcome::Verified);
  const CHexSource& hex = run.engine.hex();
  EXPECT_EQ(hex.RecordsRead(), hex.LineCount());  // every line is a record, read once
  const ImageResult checked = run.session.FileCheck().image;
  const ImageResult asked = run.engine.VerifyRequestImage();
  EXPECT_EQ(asked.start, checked.start);
  EXPECT_EQ(asked.length, 40u * 16);
  EXPECT_EQ(asked.checksum, checked.checksum);
  EXPECT_EQ(asked.checksum, Crc16(run.sim.Flash().data(), asked.length));
}

TEST(SessionDriver, VersionRunEndsOnceTheBootloaderAnswers) {
  CSimRun run;
  RunEnd end = run.Run(RunGoal::Version);
  EXPECT_EQ(end.outcome, Outcome::Connected);
  EXPECT_THAT(run.progress.phases, ElementsAre(Phase::Connect));
  EXPECT_EQ(run.sim->Stats().frames_by_code[CMD_ERASE], 0u);
}

// A verify run asks for the version and the checksum and nothing else: over
// a device that holds the file it matches, over one that does not it fails,
// and neither erases, writes or starts anything.
TEST(SessionDriver, VerifyRunSendsOnlyTheVersionAndVerifyRequests) {
  const std::string file = Firmware(30);
  CSimRun run;
  run.session->set_start_application(false);
  ASSERT_EQ(run.Run(RunGoal::Program, file).outcome, Outcome::Verified);
  const SimStats programmed = run.sim->Stats();
  run.view.lines.clear();
  run.session->set_start_application(true);  // a verify run never starts, whatever is asked
  RunEnd end = run.Run(RunGoal::Verify);
  EXPECT_EQ(end.outcome, Outcome::Verified);
  EXPECT_FALSE(end.start_sent);
  EXPECT_THAT(run.view.lines, ElementsAre(texts::kResetDevice, "Bootloader Firmware Version: 1.2",
                                          texts::kVerifiedNoStart));
  const SimStats after = run.sim->Stats();
  EXPECT_EQ(after.frames, programmed.frames + 2);
  EXPECT_EQ(after.frames_by_code[CMD_VERSION], programmed.frames_by_code[CMD_VERSION] + 1);
  EXPECT_EQ(after.frames_by_code[CMD_VERIFY], programmed.frames_by_code[CMD_VERIFY] + 1);

  CSimRun erased;  // a device that never got the file
  EXPECT_EQ(erased.Run(RunGoal::Verify, file).outcome, Outcome::VerifyFailed);
  EXPECT_EQ(erased.sim->Stats().frames_by_code[CMD_ERASE], 0u);
  EXPECT_EQ(erased.sim->Stats().frames_by_code[CMD_PROGRAM], 0u);
  EXPECT_EQ(erased.sim->Stats().frames_by_code[CMD_START_APP], 0u);
}

// An erase run and a start run go through the same sequence: the version
// request, then only the erase (its reply ends the run, the flash blank) or
// only the start command (sent once, the run over once it is written).
TEST(SessionDriver, EraseAndStartRunsSendOnlyTheirRequest) {
  const std::string file = Firmware(30);
  CSimRun run;
  run.session->set_start_application(false);
  ASSERT_EQ(run.Run(RunGoal::Program, file).outcome, Outcome::Verified);
  const SimStats programmed = run.sim->Stats();

  run.view.lines.clear();
  run.progress.phases.clear();
  RunEnd end = run.Run(RunGoal::Start);
  EXPECT_EQ(end.outcome, Outcome::Started);
  EXPECT_TRUE(end.start_sent);
  EXPECT_THAT(run.progress.phases, ElementsAre(Phase::Connect, Phase::Start));
  EXPECT_THAT(run.view.lines, ElementsAre(texts::kResetDevice, "Bootloader Firmware Version: 1.2",
                                          texts::kStarting));
  SimStats after = run.sim->Stats();
  EXPECT_EQ(after.frames, programmed.frames + 2);
  EXPECT_EQ(after.frames_by_code[CMD_START_APP], 1u);
  EXPECT_THAT(run.sim->Flash(), test::SameFlash(test::ImageOf(file)));  // started, not changed

  CSimRun erasing;
  erasing.session->set_start_application(false);
  ASSERT_EQ(erasing.Run(RunGoal::Program, file).outcome, Outcome::Verified);
  erasing.view.lines.clear();
  erasing.progress.phases.clear();
  end = erasing.Run(RunGoal::Erase);
  EXPECT_EQ(end.outcome, Outcome::Erased);
  EXPECT_FALSE(end.start_sent);
  EXPECT_THAT(erasing.progress.phases, ElementsAre(Phase::Connect, Phase::Erase));
  EXPECT_EQ(erasing.view.lines.back(), texts::kErasedOnly);
  after = erasing.sim->Stats();
  EXPECT_EQ(after.frames_by_code[CMD_ERASE], 2u);
  EXPECT_EQ(after.frames_by_code[CMD_START_APP], 0u);
  EXPECT_EQ(after.frames_by_code[CMD_VERIFY], 1u);  // the program run's alone
  for (uint8_t b : erasing.sim->Flash()) ASSERT_EQ(b, 0xFF);
}

// Each way a run can end, with what the device was left with.
TEST(SessionDriver, EachEnd) {
  struct Case {
    std::vector<std::string> faults;
    bool start;
    Outcome outcome;
    bool start_sent;
  };
  const Case cases[] = {
      {{}, false, Outcome::Verified, false},
      {{"corrupt-write=1"}, true, Outcome::VerifyFailed, false},
      {{"silent"}, true, Outcome::NoResponse, false},
      {{"vanish-after=2"}, true, Outcome::DeviceGone, false},
      {{"vanish-after=4"}, true, Outcome::DeviceGone, false},
  };
  const std::string file = Firmware(30);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.faults.empty() ? "no start" : c.faults[0]);
    CSimRun run(c.faults);
    run.session->set_start_application(c.start);
    RunEnd end = run.Run(RunGoal::Program, file);
    EXPECT_EQ(end.outcome, c.outcome);
    EXPECT_EQ(end.start_sent, c.start_sent);
    // Gone in the erase or among the batches: the log says the run did not
    // complete.
    const std::string last = run.view.lines.empty() ? "" : run.view.lines.back();
    EXPECT_EQ(last == texts::kCutShort, c.outcome == Outcome::DeviceGone) << last;
    EXPECT_EQ(run.sim->Stats().frames_by_code[CMD_START_APP], 0u);
  }
}

// Ctrl-C: the cancel flag ends a run at its next look, saying in which phase;
// a flag set before the run starts sends nothing at all.
TEST(SessionDriver, CancelEndsTheRunWhereItIs) {
  const std::string file = Firmware(30);
  std::atomic<bool> cancel{true};
  CSimRun before;
  before.cancel = &cancel;
  RunEnd end = before.Run(RunGoal::Program, file);
  EXPECT_TRUE(end.interrupted);
  EXPECT_EQ(end.outcome, Outcome::None);
  EXPECT_EQ(end.phase, Phase::Connect);
  EXPECT_EQ(before.sim->Stats().frames, 0u);

  // Every erase reply lost: the run stays in its erase until the flag is set.
  cancel = false;
  CSimRun erasing({"drop-reply=2", "drop-reply=3", "drop-reply=4"});
  erasing.cancel = &cancel;
  std::thread ctrl_c([&] {
    while (erasing.sim->Stats().frames_by_code[CMD_ERASE] == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    cancel = true;
  });
  end = erasing.Run(RunGoal::Program, file);
  ctrl_c.join();
  EXPECT_TRUE(end.interrupted);
  EXPECT_EQ(end.phase, Phase::Erase);
  EXPECT_FALSE(erasing.engine->HasWorker());
}

// Ctrl-C while looking for where the device differs: the verification has
// failed already, and the run ends as such, not as one cut short.
TEST(SessionDriver, CancelDuringTheSearchStillEndsAsAFailedVerification) {
  const std::string file = Firmware(30);
  CSimRun probe({"corrupt-write=1"});
  ASSERT_EQ(probe.Run(RunGoal::Program, file).outcome, Outcome::VerifyFailed);
  // The first search request follows the version, the erase, the batches and
  // the verification; its reply is lost, so the search waits there.
  const uint32_t first_search = 2 + probe.sim->Stats().frames_by_code[CMD_PROGRAM] + 2;
  std::atomic<bool> cancel{false};
  CSimRun run({"corrupt-write=1", "drop-reply=" + std::to_string(first_search)});
  run.cancel = &cancel;
  std::thread ctrl_c([&] {
    while (run.sim->Stats().frames_by_code[CMD_VERIFY] < 2) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    cancel = true;
  });
  const RunEnd end = run.Run(RunGoal::Program, file);
  ctrl_c.join();
  EXPECT_EQ(end.outcome, Outcome::VerifyFailed);
  EXPECT_FALSE(end.interrupted);
  EXPECT_THAT(run.view.lines, Contains(texts::kVerifyFailed));
  EXPECT_FALSE(run.engine->HasWorker());
}

// Several devices at once, one driver a thread, each with its own engine and
// session: every run ends verified with its own device holding the image.
TEST(SessionDriver, SeveralRunsSideBySide) {
  const std::string file = Firmware(60);
  constexpr int kDevices = 4;
  std::vector<std::unique_ptr<CSimRun>> runs;
  for (int i = 0; i < kDevices; ++i) runs.push_back(std::make_unique<CSimRun>());
  std::vector<RunEnd> ends(kDevices);
  std::vector<std::thread> threads;
  for (int i = 0; i < kDevices; ++i)
    threads.emplace_back([&, i] { ends[i] = runs[i]->Run(RunGoal::Program, file); });
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < kDevices; ++i) {
    EXPECT_EQ(ends[i].outcome, Outcome::Verified) << i;
    EXPECT_THAT(runs[i]->sim->Flash(), test::SameFlash(test::ImageOf(file))) << i;
  }
}

}  // namespace
}  // namespace halvor
