// The operator's road through any window, against the simulated bootloader:
// connect, load, program, verify, the device leaving, and the ways it fails.
// Each case runs twice: with the worker thread, as the desktop windows run
// it, and stepped on the window thread, as the page runs it.
#include <gmock/gmock.h>

#include <algorithm>
#include <cctype>

#include "hex/hex_snapshot.h"
#include "link/access_advice.h"
#include "protocol/commands.h"
#include "protocol/device_change.h"
#include "util/hex_writer.h"
#include "util/temp_file.h"
#include "workflow_rig.h"

namespace halvor::test {
namespace {

using Lines = std::vector<std::string>;

constexpr const char* kReset = "Please reset device and invoke bootloader";
constexpr const char* kVerified = "Verification successfull. Starting application";
constexpr const char* kNoResponse = "No Response from the device. Operation failed";
constexpr const char* kNotFound = "USB Device with VID= 0x7A31 and PID= 0x5 is not found";
constexpr const char* kDisconnectQuestion = "Programming is in progress. Disconnect?";
constexpr uint32_t kLoad = BTN_LOAD;
constexpr uint32_t kProgram = BTN_PROGRAM;
constexpr uint32_t kConnect = BTN_CONNECT;
constexpr auto kExit = WorkflowQuestion::ConfirmExit;
constexpr auto kDisconnect = WorkflowQuestion::ConfirmDisconnect;

SimOptions WithFaults(const std::vector<std::string>& faults) {
  SimOptions options;
  std::string error;
  EXPECT_TRUE(ParseSimFaults(faults, &options.faults, &error)) << error;
  return options;
}

bool HoldsDemo(const std::vector<uint8_t>& flash) {
  const std::vector<uint8_t> demo = DemoBytes();
  return flash.size() == CSimBackend::kFlashSize &&
         std::equal(demo.begin(), demo.end(), flash.begin()) &&
         std::all_of(flash.begin() + static_cast<std::ptrdiff_t>(demo.size()), flash.end(),
                     [](uint8_t b) { return b == 0xFF; });
}

class WorkflowTest : public WorkflowRig {
 protected:
  // A run whose first batch's reply comes late, and Disconnect pressed while
  // it waits among its batches: the question is up.
  void AskDisconnectAmongTheBatches() {
    Open(WithFaults({"late-reply=3:900"}));
    ConnectDevice();
    LoadFile(DemoHex());
    flow->OnProgram();
    ASSERT_TRUE(WaitLogged("Flash Erased. Programming...")) << Log();
    flow->OnConnectClicked();
    ASSERT_TRUE(view->Slot(WorkflowQuestion::ConfirmDisconnect).has_value());
  }
};

TEST_P(WorkflowTest, StartsWithOnlyConnectEnabledAndAnEmptyLog) {
  Open();
  EXPECT_EQ(Enabled(), kConnect);
  EXPECT_EQ(view->caption, "Connect");
  EXPECT_EQ(view->log, Lines{});
  EXPECT_EQ(view->range, 1u);
  EXPECT_EQ(view->position, 0u);
  EXPECT_FALSE(view->timer_running);
  EXPECT_FALSE(flow->connected());
}

// The bootloader answers its third version request: the log is looked at
// before the answer clears it, however soon the first request goes out.
TEST_P(WorkflowTest, ConnectLoadProgramVerifyAndTheDeviceLeaves) {
  clock_speed = 10;
  Open(WithFaults({"boot-after=2"}));
  flow->OnConnectClicked();
  ASSERT_TRUE(WaitFor([&] { return Logged(kReset); })) << Log();
  EXPECT_EQ(view->log, Lines{kReset});
  EXPECT_EQ(Enabled(), kConnect);
  EXPECT_TRUE(view->timer_running);

  ASSERT_TRUE(WaitFor([&] { return flow->connected(); })) << Log();
  EXPECT_EQ(view->log, (Lines{"Device connected", "Bootloader Firmware Version: 1.2"}));
  EXPECT_EQ(Enabled(), kLoad | kProgram | kConnect);
  EXPECT_EQ(view->caption, "Disconnect");

  LoadFile(DemoHex());
  EXPECT_EQ(view->log.back(), "demo.hex loaded successfully");

  flow->OnProgram();
  EXPECT_EQ(Enabled(), kConnect);
  EXPECT_TRUE(flow->run_in_progress());
  ASSERT_TRUE(WaitLogged(kVerified)) << Log();
  EXPECT_FALSE(flow->run_in_progress());
  // The run's button has the focus back.
  EXPECT_EQ(view->focused, kProgram);

  // The application starts, the bootloader's interface goes away, and the
  // removal notice disconnects.
  ASSERT_TRUE(WaitLogged("Device disconnected")) << Log();
  EXPECT_EQ(view->log,
            (Lines{"Device connected", "Bootloader Firmware Version: 1.2",
                   "demo.hex loaded successfully", "Flash Erased. Programming...",
                   "Programming completed. Verifying...", kVerified, "Device disconnected"}));
  EXPECT_EQ(view->caption, "Connect");
  EXPECT_EQ(Enabled(), kConnect);
  EXPECT_FALSE(flow->connected());
  EXPECT_TRUE(HoldsDemo(sim->Flash()));

  // Back in its bootloader, the device can be connected again.
  ASSERT_TRUE(WaitFor([&] { return sim->DevicePresent(); }));
  ConnectDevice();
  EXPECT_EQ(view->caption, "Disconnect");
}

TEST_P(WorkflowTest, VersionBytesPrintUnsigned) {
  SimOptions options;
  options.version_major = 0x01;
  options.version_minor = 0xC8;
  Open(options);
  ConnectDevice();
  EXPECT_TRUE(Logged("Bootloader Firmware Version: 1.200")) << Log();
}

// A second version reply (the device answering a repeated request) logs the
// version line alone.
TEST_P(WorkflowTest, ASecondVersionReplyLogsOnlyTheVersion) {
  Open();
  ConnectDevice();
  flow->OnLoaderResponse(CMD_VERSION, {3, 4});
  EXPECT_EQ(view->log, (Lines{"Device connected", "Bootloader Firmware Version: 1.2",
                              "Bootloader Firmware Version: 3.4"}));
}

// With several bootloaders attached, the line after the version says which
// one Connect opened; with one, nothing is added.
TEST_P(WorkflowTest, WithSeveralBootloadersTheLogNamesTheOneConnected) {
  for (int devices : {1, 3}) {
    SCOPED_TRACE(devices);
    SimOptions options;
    options.devices = devices;
    Open(options);
    ConnectDevice();
    const HidDeviceInfo opened = flow->engine().link().OpenedDevice();
    if (devices == 1) {
      EXPECT_EQ(view->log, (Lines{"Device connected", "Bootloader Firmware Version: 1.2"}));
    } else {
      ASSERT_FALSE(opened.port.empty());
      std::string named = "Connected to " + opened.path + " (port " + opened.port;
      if (!opened.serial.empty()) named += ", serial " + opened.serial;
      EXPECT_EQ(view->log,
                (Lines{"Device connected", "Bootloader Firmware Version: 1.2", named + ")"}));
      // Not again for a repeated answer.
      flow->OnLoaderResponse(CMD_VERSION, {1, 2});
      EXPECT_EQ(view->log.back(), "Bootloader Firmware Version: 1.2");
    }
    TearDown();
  }
}

// A cancelled choice changes nothing and logs nothing: the file loaded before
// stays, Program sends it, and with no file loaded Program says so.
TEST_P(WorkflowTest, ACancelledChoiceChangesNothing) {
  Open();
  ConnectDevice();
  LoadFile(std::nullopt);
  flow->OnProgram();
  EXPECT_EQ(view->log.back(), "Load a hex file first");

  LoadFile(DemoHex());
  const Lines log = view->log;
  const uint32_t saved = flow->saved_button_mask();
  flow->set_saved_button_mask(0);
  LoadFile(std::nullopt);
  EXPECT_EQ(view->log, log);
  EXPECT_EQ(Enabled(), kLoad | kProgram | kConnect);
  EXPECT_EQ(flow->saved_button_mask(), 0u);
  flow->set_saved_button_mask(saved);

  flow->OnProgram();
  ASSERT_TRUE(WaitLogged(kVerified)) << Log();
  EXPECT_TRUE(HoldsDemo(sim->Flash()));
}

// A Load that fails names the file and the reason on the next line, and
// Program then has no file to send.
TEST_P(WorkflowTest, AFailedLoadSaysWhichFileAndWhy) {
  Open();
  ConnectDevice();
  LoadFile(DemoHex());
  const std::string missing = testing::TempDir() + "halvor-workflow-no-such.hex";
  LoadFile(missing);
  ASSERT_GE(view->log.size(), 2u);
  EXPECT_EQ(
      Lines(view->log.end() - 2, view->log.end()),
      (Lines{"Hex file loading failed", "cannot open " + missing + ": No such file or directory"}));
  LoadFile(testing::TempDir());
  EXPECT_EQ(view->log.back(), "cannot open " + testing::TempDir() + ": Is a directory");
  flow->OnProgram();
  EXPECT_EQ(view->log.back(), "Load a hex file first");
}

std::string Sha256Of(const std::string& path) {
  const std::string bytes = ReadFile(path);
  return CHexSnapshot::FromBytes(std::vector<char>(bytes.begin(), bytes.end()))->Sha256Hex();
}

// --expect-sha256: a Load of any other file is refused, naming both hashes,
// and leaves no file to program; the released one loads and programs.
TEST_P(WorkflowTest, APinnedFirmwareRefusesTheLoadOfAnyOtherFile) {
  Open();
  ConnectDevice();
  const std::string released = Sha256Of(DemoHex());
  flow->set_expected_sha256(released);
  const std::string old = WriteFile(ReadFile(DemoHex()) + "\n", "fw-old.hex");
  LoadFile(old);
  ASSERT_GE(view->log.size(), 2u);
  EXPECT_EQ(Lines(view->log.end() - 2, view->log.end()),
            (Lines{"Hex file loading failed",
                   "fw-old.hex has SHA-256 " + Sha256Of(old) + ", not the expected " + released}));
  flow->OnProgram();
  EXPECT_EQ(view->log.back(), "Load a hex file first");
  EXPECT_EQ(sim->Stats().frames_by_code[CMD_ERASE], 0u);

  LoadFile(DemoHex());
  EXPECT_EQ(view->log.back(), "demo.hex loaded successfully");
  flow->OnProgram();
  ASSERT_TRUE(WaitLogged(kVerified)) << Log();
}

// Program reads the file again: one rebuilt in place since its Load into
// another image is turned down before anything is erased.
TEST_P(WorkflowTest, APinnedFirmwareChangedAfterItsLoadIsNotProgrammed) {
  Open();
  ConnectDevice();
  const std::string path = WriteFile(ReadFile(DemoHex()), "fw-1.4.hex");
  const std::string released = Sha256Of(path);
  flow->set_expected_sha256(released);
  LoadFile(path);
  EXPECT_EQ(view->log.back(), "fw-1.4.hex loaded successfully");
  WriteFile(ReadFile(DemoHex()) + "\n\n", "fw-1.4.hex");
  flow->OnProgram();
  EXPECT_EQ(view->log.back(),
            "fw-1.4.hex has SHA-256 " + Sha256Of(path) + ", not the expected " + released);
  EXPECT_FALSE(flow->run_in_progress());
  EXPECT_EQ(sim->Stats().frames_by_code[CMD_ERASE], 0u);
  EXPECT_EQ(Enabled(), kLoad | kProgram | kConnect);
}

TEST_P(WorkflowTest, SilentDeviceEndsInNoResponse) {
  Open(WithFaults({"silent"}));
  flow->OnConnectClicked();
  ASSERT_TRUE(WaitLogged(kNoResponse)) << Log();
  EXPECT_EQ(view->log, (Lines{kReset, kNoResponse}));
  EXPECT_EQ(sim->Stats().frames_by_code[CMD_VERSION], 30u);
  EXPECT_EQ(Enabled(), kConnect);
  EXPECT_EQ(view->caption, "Connect");
  EXPECT_FALSE(flow->connected());
  // Polling for the bootloader is not shown as progress.
  SpinFor(400);
  EXPECT_EQ(view->position, 0u);
}

TEST_P(WorkflowTest, WrongFlashFailsVerificationAndStartsNothing) {
  Open(WithFaults({"corrupt-write=1"}));
  ConnectDevice();
  LoadFile(DemoHex());
  flow->OnProgram();
  ASSERT_TRUE(WaitLogged("Verification failed")) << Log();
  // Where the device differs, before the buttons come back.
  ASSERT_TRUE(WaitFor([&] { return !flow->run_in_progress(); })) << Log();
  EXPECT_EQ(view->log.back(), "Differs at 0x9D000000-0x9D0000FF");
  EXPECT_FALSE(Logged(kVerified));
  EXPECT_EQ(Enabled(), kLoad | kProgram | kConnect);
  EXPECT_TRUE(flow->connected());
  EXPECT_EQ(sim->Stats().frames_by_code[CMD_START_APP], 0u);
  EXPECT_TRUE(sim->DevicePresent());
}

// A device pulled in the middle of programming, where no removal notice
// comes: its failing reads, looked at on the timer's ticks, end the run.
TEST_P(WorkflowTest, DeviceGoneWithoutNoticeDisconnects) {
  Open(WithFaults({"vanish-after=4"}), /*notices=*/false);
  ConnectDevice();
  LoadFile(DemoHex());
  flow->OnProgram();
  ASSERT_TRUE(WaitLogged("Device disconnected")) << Log();
  EXPECT_FALSE(Logged(kVerified));
  EXPECT_EQ(view->caption, "Connect");
  EXPECT_EQ(Enabled(), kConnect);
  EXPECT_FALSE(flow->connected());
}

// The device leaving after the erase request and before the last batch's
// reply: one line says the run did not complete, then the disconnect.
TEST_P(WorkflowTest, DeviceLeavingMidRunSaysTheRunDidNotComplete) {
  // Slow enough that the notice always comes before the silence of a
  // batch's three attempts 500 ms apart has been reported.
  clock_speed = 5;
  // Frame 2 is the erase, frame 4 the second of three batches.
  for (const char* fault : {"vanish-after=2", "vanish-after=4"}) {
    SCOPED_TRACE(fault);
    Open(WithFaults({fault}));
    ConnectDevice();
    LoadFile(DemoHex());
    flow->OnProgram();
    ASSERT_TRUE(WaitLogged("Device disconnected")) << Log();
    ASSERT_GE(view->log.size(), 2u);
    EXPECT_EQ(Lines(view->log.end() - 2, view->log.end()),
              (Lines{"Programming did not complete. Operation failed", "Device disconnected"}));
    EXPECT_FALSE(flow->run_in_progress());
    EXPECT_EQ(Enabled(), kConnect);
    TearDown();
  }
}

// A removal notice acts only while the link is open. After each way the link
// closes, a late notice for the old path (hidraw nodes are reused) neither
// shows the not-found box with the device gone nor reconnects with it there.
TEST_P(WorkflowTest, LateRemovalNoticeAfterTheLinkClosedDoesNothing) {
  enum class Closed { ByDisconnect, ByTheStartCommand, ByFailingReads };
  for (Closed how : {Closed::ByDisconnect, Closed::ByTheStartCommand, Closed::ByFailingReads}) {
    for (bool present : {true, false}) {
      SCOPED_TRACE(static_cast<int>(how) * 10 + present);
      Open({}, /*notices=*/how != Closed::ByFailingReads);
      ConnectDevice();
      if (how == Closed::ByDisconnect) {
        flow->OnConnectClicked();
      } else {
        LoadFile(DemoHex());
        flow->OnProgram();
        ASSERT_TRUE(WaitLogged("Device disconnected")) << Log();
        if (present) {
          ASSERT_TRUE(WaitFor([&] { return sim->DevicePresent(); }));
        }
      }
      ASSERT_FALSE(flow->engine().IsLinkOpen());
      plug->present = present;
      const Lines log = view->log;
      flow->OnDeviceChange(kDeviceRemoveComplete, kDeviceTypeInterface,
                           flow->engine().link().DevicePath());
      SpinFor(100);
      EXPECT_EQ(view->not_found, Lines{});
      EXPECT_EQ(view->log, log);
      EXPECT_FALSE(flow->engine().IsLinkOpen());
      EXPECT_FALSE(flow->connected());
      EXPECT_EQ(view->caption, "Connect");
      EXPECT_EQ(Enabled(), kConnect);
      TearDown();
    }
  }
}

// Program with nothing to program: one line saying why, no erase, the
// buttons and their saved states as they were, the bar empty.
TEST_P(WorkflowTest, NothingToProgramErasesNothing) {
  struct Case {
    const char* file;  // nullptr: no file loaded
    std::string content;
    const char* line;
  };
  const Case cases[] = {
      {nullptr, "", "Load a hex file first"},
      {"workflow_comments.hex", "; firmware notes\n\n# nothing here\n", "Hex file has no records"},
      {"workflow_outside.hex",
       Linear(0x1000) + "\n" + HexLine(0, 0, {1, 2, 3}) + "\n" + EndOfFile() + "\n",
       "Hex file has no data for the program flash"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Open();
    ConnectDevice();
    if (c.file) LoadFile(WriteFile(c.content, c.file));
    flow->set_saved_button_mask(0);
    const uint32_t before = Enabled();
    flow->OnProgram();
    EXPECT_EQ(view->log.back(), c.line);
    EXPECT_EQ(Enabled(), before);
    EXPECT_EQ(flow->saved_button_mask(), 0u);
    EXPECT_FALSE(flow->run_in_progress());
    EXPECT_EQ(view->position, 0u);
    SpinFor(200);
    EXPECT_EQ(sim->Stats().frames_by_code[CMD_ERASE], 0u);
    TearDown();
  }
}

TEST_P(WorkflowTest, OnlyTheOpenDevicesRemovalDisconnects) {
  Open();
  ConnectDevice();
  const std::string path = flow->engine().link().DevicePath();
  ASSERT_FALSE(path.empty());
  std::string upper = path;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));

  struct Case {
    uint32_t event, type;
    std::string path;
  };
  for (const Case& c : {Case{kDeviceRemoveComplete, kDeviceTypeInterface, "/dev/hidraw-other"},
                        {kDeviceArrival, kDeviceTypeInterface, path},
                        {kDeviceSpecificEvent + 1, kDeviceTypeInterface, path},
                        {kDeviceRemoveComplete, 3, path}}) {
    flow->OnDeviceChange(c.event, c.type, c.path);
    EXPECT_TRUE(flow->connected()) << std::hex << c.event << " " << c.type << " " << c.path;
  }
  flow->OnDeviceChange(kDeviceQueryRemove, kDeviceTypeInterface, upper);
  EXPECT_FALSE(flow->connected());
  EXPECT_EQ(view->log.back(), "Device disconnected");
  EXPECT_EQ(view->caption, "Connect");
  EXPECT_EQ(Enabled(), kConnect);
}

TEST_P(WorkflowTest, DisconnectButton) {
  Open();
  ConnectDevice();
  flow->OnConnectClicked();
  EXPECT_FALSE(flow->connected());
  EXPECT_FALSE(flow->engine().IsLinkOpen());
  EXPECT_FALSE(flow->engine().HasWorker());
  EXPECT_EQ(view->log.back(), "Device disconnected");
  EXPECT_EQ(view->caption, "Connect");
  EXPECT_EQ(Enabled(), kConnect);
  EXPECT_EQ(view->Slot(kDisconnect), std::nullopt);
}

// Disconnect in the middle of a run asks first, No being the default. No
// leaves the run going; Yes disconnects and says what the flash is left with,
// and the requests of the stopped run never report their silence. The first
// batch's reply comes late, so the run is among its batches meanwhile.
TEST_P(WorkflowTest, DisconnectDuringARunAsksFirst) {
  clock_speed = 2;
  for (bool yes : {false, true}) {
    SCOPED_TRACE(yes ? "yes" : "no");
    AskDisconnectAmongTheBatches();
    const QuestionText& asked = view->Slot(kDisconnect)->text;
    EXPECT_EQ(asked.caption, "Disconnect");
    EXPECT_EQ(asked.text, kDisconnectQuestion);
    EXPECT_FALSE(asked.default_yes);
    EXPECT_FALSE(asked.blocks_window);
    EXPECT_TRUE(flow->connected());  // nothing done before the answer
    // Pressed again while it is up: the same question, brought to the front.
    flow->OnConnectClicked();
    EXPECT_EQ(std::count(view->calls.begin(), view->calls.end(),
                         std::string("ask:") + kDisconnectQuestion),
              2);
    Answer(kDisconnect, yes);
    if (!yes) {
      EXPECT_TRUE(flow->connected());
      ASSERT_TRUE(WaitLogged(kVerified, 15000)) << Log();
    } else {
      ASSERT_GE(view->log.size(), 2u);
      EXPECT_EQ(Lines(view->log.end() - 2, view->log.end()),
                (Lines{"Programming stopped: the flash is erased and only partly written",
                       "Device disconnected"}));
      EXPECT_FALSE(flow->connected());
      EXPECT_FALSE(flow->run_in_progress());
      EXPECT_FALSE(flow->engine().HasWorker());
      EXPECT_EQ(Enabled(), kConnect);
      // Well past the batch's three attempts: nothing more is said.
      SpinFor(2500);
      EXPECT_EQ(view->log.back(), "Device disconnected");
    }
    TearDown();
  }
}

// What a worker posted just before Disconnect stopped it is about the device
// let go: it is dropped, not logged after "Device disconnected".
TEST_P(WorkflowTest, NoticesOfTheStoppedWorkerAreDropped) {
  Open();
  ConnectDevice();
  flow->OnConnectClicked();
  flow->OnLoaderNotice({WM_LOADER_NO_RESPONSE, CMD_VERSION, {}});
  flow->OnLoaderNotice({WM_LOADER_RESPONSE, CMD_VERSION, {1, 2}});
  EXPECT_EQ(view->log.back(), "Device disconnected");
  EXPECT_FALSE(flow->connected());
  EXPECT_EQ(Enabled(), kConnect);
  // The next Connect's worker is heard again.
  ConnectDevice();
  EXPECT_EQ(view->log, (Lines{"Device connected", "Bootloader Firmware Version: 1.2"}));
}

// A removal notice while the question is up disconnects at once, through the
// same way as the button, and takes the moot question away.
TEST_P(WorkflowTest, ARemovalNoticeNeverWaitsOnTheDisconnectQuestion) {
  clock_speed = 2;
  AskDisconnectAmongTheBatches();
  flow->OnDeviceChange(kDeviceRemoveComplete, kDeviceTypeInterface,
                       flow->engine().link().DevicePath());
  EXPECT_EQ(view->Slot(kDisconnect), std::nullopt);
  EXPECT_EQ(view->calls.back(), "log:Device disconnected");
  EXPECT_FALSE(flow->connected());
  EXPECT_TRUE(Logged("Programming did not complete. Operation failed")) << Log();
  EXPECT_FALSE(flow->run_in_progress());
  // An answer that comes for it all the same changes nothing.
  flow->OnAnswer(kDisconnect, true);
  EXPECT_EQ(view->log.back(), "Device disconnected");
}

// The device leaves while the file is chosen; the Load then enables Program,
// but with no device open Program says so and starts nothing.
TEST_P(WorkflowTest, ProgramWithNoDeviceOpenSaysWhyAndStartsNoRun) {
  Open();
  ConnectDevice();
  flow->OnLoadHex();
  flow->OnDeviceChange(kDeviceRemoveComplete, kDeviceTypeInterface,
                       flow->engine().link().DevicePath());
  ASSERT_FALSE(flow->connected());
  flow->OnFileChosen(DemoHex());
  flow->OnProgram();
  EXPECT_EQ(view->log.back(), "No device connected: Connect to the device first");
  EXPECT_FALSE(flow->run_in_progress());
  EXPECT_FALSE(flow->engine().HasWorker());
  EXPECT_TRUE(flow->TakesFiles());
}

// Esc (and the close box) ask; Enter asks only in the middle of a run. The
// exit question blocks the window; in the middle of a run its default is No.
TEST_P(WorkflowTest, ExitQuestionAndTheOkCommand) {
  Open();
  flow->OnCancel();
  ASSERT_TRUE(view->Slot(kExit).has_value());
  EXPECT_EQ(view->Slot(kExit)->text.caption, "Exit");
  EXPECT_EQ(view->Slot(kExit)->text.text, "Confirm Exit?");
  EXPECT_TRUE(view->Slot(kExit)->text.default_yes);
  EXPECT_TRUE(view->Slot(kExit)->text.blocks_window);
  Answer(kExit, false);
  EXPECT_EQ(view->ended, std::nullopt);

  ConnectDevice();
  LoadFile(DemoHex());
  flow->OnProgram();
  for (bool esc : {true, false}) {
    if (esc)
      flow->OnCancel();
    else
      flow->OnOK();
    ASSERT_TRUE(view->Slot(kExit).has_value()) << esc;
    EXPECT_FALSE(view->Slot(kExit)->text.default_yes) << esc;
    Answer(kExit, false);
  }
  EXPECT_EQ(view->ended, std::nullopt);
  ASSERT_TRUE(WaitLogged(kVerified)) << Log();

  flow->OnOK();
  EXPECT_EQ(view->Slot(kExit), std::nullopt);
  EXPECT_EQ(view->ended, std::optional<bool>(true));
  EXPECT_TRUE(flow->closed());
}

// Yes in the middle of a run ends the window: the worker and the timer stop
// with it, and the device hears nothing more.
TEST_P(WorkflowTest, ExitDuringARunStopsTheWorker) {
  Open();
  ConnectDevice();
  LoadFile(DemoHex());
  flow->OnProgram();
  flow->OnCancel();
  Answer(kExit, true);
  EXPECT_EQ(view->ended, std::optional<bool>(false));
  EXPECT_FALSE(view->timer_running);
  EXPECT_FALSE(flow->engine().HasWorker());
  const uint32_t heard = sim->Stats().reports_in;
  SpinFor(200);
  EXPECT_EQ(sim->Stats().reports_in, heard);
  // Nothing the window hands in afterwards does anything.
  const Lines log = view->log;
  flow->OnConnectClicked();
  flow->OnProgressTimer();
  flow->OnLoaderNotice({WM_LOADER_NO_RESPONSE, CMD_ERASE, {}});
  EXPECT_EQ(view->log, log);
}

TEST_P(WorkflowTest, TheAboutEntryOpensTheAboutBox) {
  Open();
  EXPECT_TRUE(flow->OnSysCommand(IDM_ABOUTBOX));
  EXPECT_TRUE(flow->OnSysCommand(IDM_ABOUTBOX | 0x000F));
  EXPECT_FALSE(flow->OnSysCommand(0xF060));  // the system menu's Close
  EXPECT_FALSE(flow->OnSysCommand(IDM_ABOUTBOX + 0x10));
  EXPECT_EQ(view->about_boxes, 2);
  EXPECT_EQ(Enabled(), kConnect);
  EXPECT_EQ(view->log, Lines{});
}

TEST_P(WorkflowTest, SaveAndRestoreButtons) {
  Open();
  ConnectDevice();
  flow->OnConnectClicked();  // Load and Program disabled, Connect enabled
  flow->SaveButtons();
  EXPECT_EQ(flow->saved_button_mask(), 0x20u);
  flow->set_saved_button_mask(0x04);
  flow->RestoreButtons();
  EXPECT_EQ(Enabled(), kProgram);
  flow->set_saved_button_mask(0x22);
  flow->RestoreButtons();
  EXPECT_EQ(Enabled(), kLoad | kConnect);
  flow->SaveButtons();
  EXPECT_EQ(flow->saved_button_mask(), 0x22u);
}

// The bar shows the work at hand: nothing while Connect polls, the run while
// Program runs (its whole count as the range, not cut to 16 bits), nothing
// again after a refused Program or a new Load.
TEST_P(WorkflowTest, TheProgressBarShowsTheRunAtHand) {
  // The first batch's reply comes late: the run waits among its batches.
  clock_speed = 4;
  Open(WithFaults({"boot-after=4", "late-reply=7:1200"}));
  flow->OnConnectClicked();
  ASSERT_TRUE(WaitFor([&] { return sim->Stats().frames_by_code[CMD_VERSION] >= 3; })) << Log();
  SpinFor(350);
  EXPECT_EQ(view->range, 1u);
  EXPECT_EQ(view->position, 0u);
  ASSERT_TRUE(WaitFor([&] { return flow->connected(); })) << Log();

  // 70000 record lines: more than 16 bits can count.
  std::string text = Linear(0x1D00) + "\n";
  for (int i = 0; i < 70000; ++i)
    text += HexLine(0, static_cast<uint16_t>(i * 4), {1, 2, 3, 4}) + "\n";
  text += EndOfFile() + "\n";
  LoadFile(WriteFile(text, "workflow_70000_lines.hex"));
  flow->OnProgram();
  ASSERT_TRUE(WaitFor([&] { return view->range > 3; })) << Log();
  EXPECT_EQ(view->range, 70002u);
  EXPECT_LT(view->position, view->range);

  TearDown();

  // A whole run ends with a full bar; a new Load empties it.
  Open();
  ConnectDevice();
  EXPECT_EQ(view->position, 0u);
  LoadFile(DemoHex());
  flow->OnProgram();
  ASSERT_TRUE(WaitLogged(kVerified)) << Log();
  // The start command sent, the next tick shows it.
  EXPECT_TRUE(WaitFor([&] { return view->position == 1 && view->range == 1; })) << view->range;
  // The device has left on the start command: the file comes dropped.
  ASSERT_TRUE(flow->LoadHexFile(DemoHex()));
  EXPECT_EQ(view->range, 1u);
  EXPECT_EQ(view->position, 0u);
}

TEST_P(WorkflowTest, AFullBarIsClearedByARefusal) {
  Open();
  ConnectDevice();
  LoadFile(DemoHex());
  flow->OnProgram();
  ASSERT_TRUE(WaitLogged(kVerified)) << Log();
  ASSERT_TRUE(WaitFor([&] { return sim->DevicePresent() && !flow->connected(); }, 8000));
  ConnectDevice();
  LoadFile(WriteFile("; nothing\n", "workflow_nothing.hex"));
  EXPECT_EQ(view->position, 0u);
  flow->OnProgram();
  EXPECT_EQ(view->log.back(), "Hex file has no records");
  EXPECT_EQ(view->position, 0u);
  EXPECT_EQ(view->range, 1u);
}

// A file named on the command line or dropped: as Load Hex File loads it
// once the bootloader has answered, and before that loaded with Program
// left for the answer to enable; refused during a run.
TEST_P(WorkflowTest, ADroppedFileLoadsAsLoadHexFileWould) {
  const std::string other =
      WriteFile(":020000041D00DD\n:0400000001020304F2\n:00000001FF\n", "workflow_dropped.HEX");
  Open();
  EXPECT_TRUE(flow->LoadHexFile(other));
  EXPECT_EQ(view->log, Lines{"workflow_dropped.HEX loaded successfully"});
  EXPECT_EQ(Enabled(), kConnect);
  ConnectDevice();
  EXPECT_EQ(Enabled(), kLoad | kProgram | kConnect);

  EXPECT_TRUE(flow->LoadHexFile(DemoHex()));
  EXPECT_EQ(view->log.back(), "demo.hex loaded successfully");
  EXPECT_EQ(flow->saved_button_mask(), kLoad | kProgram | kConnect);

  flow->OnProgram();
  ASSERT_TRUE(flow->run_in_progress());
  EXPECT_FALSE(flow->TakesFiles());
  EXPECT_FALSE(flow->LoadHexFile(other));
  EXPECT_EQ(flow->engine().hex().FileName(), "demo.hex");
  ASSERT_TRUE(WaitLogged(kVerified)) << Log();
  EXPECT_FALSE(Logged("workflow_dropped.HEX loaded successfully"));
  EXPECT_TRUE(HoldsDemo(sim->Flash()));
}

TEST(FirmwareFiles, NamesAreTakenByTheirEndLetterCaseIgnored) {
  for (const char* name : {"a.hex", "A.HEX", "fw.ihx", "x.srec", "x.S19", "x.s28", "x.s37",
                           "app.elf", "/some/dir.hex/fw.Elf"})
    EXPECT_TRUE(IsFirmwareFileName(name)) << name;
  for (const char* name : {"notes.txt", "hex", ".hex.txt", "fw.bin", "fw.hex~", ""})
    EXPECT_FALSE(IsFirmwareFileName(name)) << name;
}

// Not found: the box, and the log as it was. A device that is there but may
// not be opened: why and how to grant access start the log before the box is
// up, so that the access line is what the operator reads when it closes; a
// second Connect does not pile the lines up.
TEST_P(WorkflowTest, NotFoundAndRefusedOpens) {
  Open();
  plug->present = false;
  flow->OnConnectClicked();
  ASSERT_TRUE(WaitFor([&] { return !view->not_found.empty(); }));
  EXPECT_EQ(view->not_found, Lines{kNotFound});
  EXPECT_EQ(view->log, Lines{});
  EXPECT_EQ(Enabled(), kConnect);
  EXPECT_FALSE(flow->engine().HasWorker());
  TearDown();

  Open(WithFaults({"deny-open=99"}));
  ASSERT_TRUE(flow->LoadHexFile(DemoHex()));  // a line from before
  const std::vector<HidDeviceInfo> listed = sim->Enumerate();
  ASSERT_EQ(listed.size(), 1u);
  // The platform's own words: the udev rule here, another program on Windows.
  const std::string access = "log:" + PermissionProblemText(listed[0].path);
  for (int press = 0; press < 2; ++press) {
    view->calls.clear();
    flow->OnConnectClicked();
    ASSERT_TRUE(WaitFor([&] { return !flow->opening() && !view->search_asked; }, 8000));
    ASSERT_EQ(view->calls.size(), 3u) << ::testing::PrintToString(view->calls);
    EXPECT_EQ(view->calls[0], "clear");
    EXPECT_EQ(view->calls[1], access);
    EXPECT_EQ(view->calls[2], std::string("box:") + kNotFound);
    EXPECT_EQ(view->log.size(), 1u);
  }
  EXPECT_EQ(Enabled(), kConnect);
  EXPECT_FALSE(flow->engine().IsLinkOpen());
  EXPECT_FALSE(flow->engine().HasWorker());
}

// While the device is searched for, the window goes on: a second Connect
// starts no second search, a removal notice and the ticks leave the link
// alone, and a notice the worker of an earlier Connect posted is handled
// once the search is over, as it would be had the search not let the
// window's events run.
TEST_P(WorkflowTest, WhileTheDeviceIsSearchedForTheSearchIsLeftAlone) {
  Open(WithFaults({"boot-after=2"}));
  hold_search = true;
  flow->OnConnectClicked();
  ASSERT_TRUE(view->search_asked);
  view->search_asked = false;
  flow->OnConnectClicked();
  EXPECT_FALSE(view->search_asked);
  flow->OnLoaderNotice({WM_LOADER_NO_RESPONSE, CMD_VERSION, {}});
  flow->OnDeviceChange(kDeviceRemoveComplete, kDeviceTypeInterface, "/dev/whatever");
  flow->OnProgressTimer();
  EXPECT_TRUE(flow->opening());
  EXPECT_EQ(view->log, Lines{});
  EXPECT_EQ(Enabled(), kConnect);
  EXPECT_EQ(view->caption, "Connect");
  EXPECT_FALSE(flow->engine().HasWorker());

  view->search_asked = true;
  hold_search = false;
  ASSERT_TRUE(WaitFor([&] { return !flow->opening(); }));
  EXPECT_EQ(view->log, (Lines{kReset, kNoResponse}));
  EXPECT_EQ(Enabled(), kConnect);
  ASSERT_TRUE(WaitFor([&] { return flow->connected(); })) << Log();
}

// The device goes away while the version requests still run: its removal
// notice makes the window search again, which finds nothing; the requests
// run out on the closed link and end in the no-response line.
TEST_P(WorkflowTest, RemovalBeforeTheAnswerSearchesAgainAndRunsOut) {
  Open(WithFaults({"vanish-after=1"}));
  flow->OnConnectClicked();
  ASSERT_TRUE(WaitLogged(kNoResponse)) << Log();
  EXPECT_EQ(view->not_found, Lines{kNotFound});
  EXPECT_EQ(view->log, (Lines{kReset, kNoResponse}));
  EXPECT_EQ(Enabled(), kConnect);
  EXPECT_FALSE(flow->engine().IsLinkOpen());
}

INSTANTIATE_TEST_SUITE_P(BothWays, WorkflowTest,
                         ::testing::Values(WorkerMode::Thread, WorkerMode::Stepped), ModeName);

}  // namespace
}  // namespace halvor::test
