// The operator's road through the window against the simulated bootloader:
// connect, load, program, verify, the device leaving, and the ways it fails.
#include <gmock/gmock.h>

#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QLineEdit>
#include <QMimeData>
#include <QSettings>
#include <QTest>
#include <QUrl>
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>

#include "gui_harness.h"
#include "util/elf_builder.h"
#include "util/hex_writer.h"
#include "util/temp_file.h"

namespace halvor::test {
namespace {

using ::testing::HasSubstr;

using Lines = std::vector<std::string>;

constexpr const char* kReset = "Please reset device and invoke bootloader";
constexpr const char* kVerified = "Verification successfull. Starting application";
constexpr const char* kNoResponse = "No Response from the device. Operation failed";
constexpr uint32_t kLoad = CHalvorDlg::BTN_LOAD;
constexpr uint32_t kProgram = CHalvorDlg::BTN_PROGRAM;
constexpr uint32_t kConnect = CHalvorDlg::BTN_CONNECT;

// What examples/demo.hex puts at the start of the flash: a 64-byte banner,
// then 320 bytes counting up.
std::vector<uint8_t> DemoBytes() {
  std::string banner = "Halvor demo firmware 1.0 - blinks an LED, nothing more.";
  banner.resize(64, ' ');
  std::vector<uint8_t> bytes(banner.begin(), banner.end());
  for (int i = 0; i < 320; ++i) bytes.push_back(static_cast<uint8_t>(i));
  return bytes;
}

using WorkflowTest = GuiTest;

// Counts the paint events a widget gets.
class CPaintCounter : public QObject {
 public:
  CPaintCounter(QWidget* widget, int* paints) : paints_(paints) {
    widget->installEventFilter(this);
  }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++*paints_;
    return false;
  }

 private:
  int* paints_;
};

// The bootloader answers its third version request, 40 ms after Connect on
// this clock: the log is looked at before the answer clears it, however
// soon the first request goes out and however slow the build.
TEST_F(WorkflowTest, ConnectLoadProgramVerifyAndTheDeviceLeaves) {
  clock_speed = 10;
  Open(WithFaults({"boot-after=2"}));
  Press(ConnectButton());
  EXPECT_EQ(LogLines(), Lines{kReset});
  EXPECT_EQ(Enabled(), kConnect);

  ASSERT_TRUE(WaitFor([&] { return dlg->connected(); })) << dlg->LogText();
  EXPECT_EQ(LogLines(), (Lines{"Device connected", "Bootloader Firmware Version: 1.2"}));
  EXPECT_EQ(Enabled(), kLoad | kProgram | kConnect);
  EXPECT_EQ(ConnectButton()->text(), "Disconnect");

  LoadFile(DemoHex());
  EXPECT_TRUE(Logged("demo.hex loaded successfully")) << dlg->LogText();

  Press(Program());
  EXPECT_EQ(Enabled(), kConnect);
  EXPECT_TRUE(dlg->run_in_progress());
  ASSERT_TRUE(WaitLogged(kVerified)) << dlg->LogText();
  EXPECT_FALSE(dlg->run_in_progress());

  // The application starts, the bootloader's interface goes away, and the
  // removal notice disconnects the window.
  ASSERT_TRUE(WaitLogged("Device disconnected")) << dlg->LogText();
  EXPECT_EQ(LogLines(),
            (Lines{"Device connected", "Bootloader Firmware Version: 1.2",
                   "demo.hex loaded successfully", "Flash Erased. Programming...",
                   "Programming completed. Verifying...", kVerified, "Device disconnected"}));
  EXPECT_EQ(ConnectButton()->text(), "Connect");
  EXPECT_EQ(Enabled(), kConnect);
  EXPECT_FALSE(dlg->connected());

  std::vector<uint8_t> flash = sim->Flash();
  std::vector<uint8_t> demo = DemoBytes();
  ASSERT_EQ(flash.size(), CSimBackend::kFlashSize);
  EXPECT_TRUE(std::equal(demo.begin(), demo.end(), flash.begin()));
  EXPECT_TRUE(
      std::all_of(flash.begin() + demo.size(), flash.end(), [](uint8_t b) { return b == 0xFF; }));

  // Back in its bootloader, the device can be connected again.
  ASSERT_TRUE(WaitFor([&] { return sim->DevicePresent(); }));
  ConnectDevice();
  EXPECT_EQ(ConnectButton()->text(), "Disconnect");
}

TEST_F(WorkflowTest, VersionBytesPrintUnsigned) {
  SimOptions options;
  options.version_major = 0x01;
  options.version_minor = 0xC8;
  Open(options);
  ConnectDevice();
  EXPECT_TRUE(Logged("Bootloader Firmware Version: 1.200")) << dlg->LogText();
}

TEST_F(WorkflowTest, CancelledLoadKeepsTheEarlierFile) {
  Open();
  ConnectDevice();
  LoadFile(DemoHex());
  dlg->SetFileChooser([]() -> std::optional<std::string> { return std::nullopt; });
  Press(Load());
  EXPECT_TRUE(Logged("Hex file loading failed"));
  EXPECT_EQ(Enabled(), kLoad | kProgram | kConnect);

  // The file loaded before stays open, and Program sends it.
  Press(Program());
  ASSERT_TRUE(WaitLogged(kVerified)) << dlg->LogText();
  std::vector<uint8_t> flash = sim->Flash();
  std::vector<uint8_t> demo = DemoBytes();
  EXPECT_TRUE(std::equal(demo.begin(), demo.end(), flash.begin()));
}

TEST_F(WorkflowTest, SilentDeviceEndsInNoResponse) {
  Open(WithFaults({"silent"}));
  Press(ConnectButton());
  ASSERT_TRUE(WaitLogged(kNoResponse)) << dlg->LogText();
  EXPECT_EQ(LogLines(), (Lines{kReset, kNoResponse}));
  EXPECT_EQ(sim->Stats().frames_by_code[CMD_VERSION], 30u);
  EXPECT_EQ(Enabled(), kConnect);
  EXPECT_EQ(ConnectButton()->text(), "Connect");
  EXPECT_FALSE(dlg->connected());
}

TEST_F(WorkflowTest, WrongFlashFailsVerificationAndStartsNothing) {
  Open(WithFaults({"corrupt-write=1"}));
  ConnectDevice();
  LoadFile(DemoHex());
  Press(Program());
  ASSERT_TRUE(WaitLogged("Verification failed")) << dlg->LogText();
  // Where the device differs, before the buttons come back.
  ASSERT_TRUE(WaitFor([&] { return !dlg->run_in_progress(); })) << dlg->LogText();
  EXPECT_EQ(LogLines().back(), "Differs at 0x9D000000-0x9D0000FF");
  EXPECT_FALSE(Logged(kVerified));
  EXPECT_EQ(Enabled(), kLoad | kProgram | kConnect);
  EXPECT_FALSE(dlg->run_in_progress());
  EXPECT_TRUE(dlg->connected());
  EXPECT_EQ(sim->Stats().frames_by_code[CMD_START_APP], 0u);
  EXPECT_TRUE(sim->DevicePresent());
}

// A device pulled in the middle of programming, where no removal notice
// comes: its failing reads end the run and the window disconnects.
TEST_F(WorkflowTest, DeviceGoneWithoutNoticeDisconnects) {
  Open(WithFaults({"vanish-after=4"}), /*notices=*/false);
  ConnectDevice();
  LoadFile(DemoHex());
  Press(Program());
  ASSERT_TRUE(WaitLogged("Device disconnected")) << dlg->LogText();
  EXPECT_FALSE(Logged(kVerified));
  EXPECT_EQ(ConnectButton()->text(), "Connect");
  EXPECT_EQ(Enabled(), kConnect);
  EXPECT_FALSE(dlg->connected());
}

// The device leaving after the erase request and before the last batch's
// reply: one line says the run did not complete, then the disconnect.
// (Failing reads in place of the notice take the same road in the session.)
TEST_F(WorkflowTest, DeviceLeavingMidRunSaysTheRunDidNotComplete) {
  // Slow enough that the notice, handled at once, always comes before the
  // silence of a batch's three attempts 500 ms apart has been reported.
  clock_speed = 5;
  // Frame 2 is the erase, frame 4 the second of three batches.
  for (const char* fault : {"vanish-after=2", "vanish-after=4"}) {
    SCOPED_TRACE(fault);
    Open(WithFaults({fault}));
    ConnectDevice();
    LoadFile(DemoHex());
    Press(Program());
    ASSERT_TRUE(WaitLogged("Device disconnected")) << dlg->LogText();
    Lines lines = LogLines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(Lines(lines.end() - 2, lines.end()),
              (Lines{"Programming did not complete. Operation failed", "Device disconnected"}));
    EXPECT_FALSE(dlg->run_in_progress());
    EXPECT_EQ(Enabled(), kConnect);
    TearDown();
  }
}

// A removal notice acts only while the link is open. After each way the link
// closes, a late notice for the old path (hidraw nodes are reused) neither
// shows the not-found box with the device gone nor reconnects with it there.
TEST_F(WorkflowTest, LateRemovalNoticeAfterTheLinkClosedDoesNothing) {
  enum class Closed { ByDisconnect, ByTheStartCommand, ByFailingReads };
  for (Closed how : {Closed::ByDisconnect, Closed::ByTheStartCommand, Closed::ByFailingReads}) {
    for (bool present : {true, false}) {
      SCOPED_TRACE(static_cast<int>(how) * 10 + present);
      // Without notices the device leaving on the start command shows only in
      // its failing reads.
      Open({}, /*notices=*/how != Closed::ByFailingReads);
      ConnectDevice();
      if (how == Closed::ByDisconnect) {
        Press(ConnectButton());
      } else {
        LoadFile(DemoHex());
        Press(Program());
        ASSERT_TRUE(WaitLogged("Device disconnected")) << dlg->LogText();
        // Back in its bootloader, on the same path.
        if (present) {
          ASSERT_TRUE(WaitFor([&] { return sim->DevicePresent(); }));
        }
      }
      ASSERT_FALSE(dlg->engine().IsLinkOpen());
      plug->present = present;
      const std::string path = dlg->engine().link().DevicePath();
      const std::string log = dlg->LogText();
      const uint32_t opens = sim->Stats().opens;

      int boxes = 0;
      QTimer watch;
      QObject::connect(&watch, &QTimer::timeout, [&] {
        if (QMessageBox* box = FindBox(kNotFound)) {
          ++boxes;
          box->reject();
        }
      });
      watch.start(5);
      dlg->OnDeviceChange(kDeviceRemoveComplete, kDeviceTypeInterface, path);
      QTest::qWait(50);
      EXPECT_EQ(boxes, 0);
      EXPECT_EQ(dlg->LogText(), log);
      EXPECT_EQ(sim->Stats().opens, opens);
      EXPECT_FALSE(dlg->engine().IsLinkOpen());
      EXPECT_FALSE(dlg->engine().HasWorker());
      EXPECT_FALSE(dlg->connected());
      EXPECT_EQ(ConnectButton()->text(), "Connect");
      EXPECT_EQ(Enabled(), kConnect);
      TearDown();
    }
  }
}

// Program with nothing to program: one line saying why, no erase, the
// buttons as they were.
TEST_F(WorkflowTest, NothingToProgramErasesNothing) {
  struct Case {
    const char* file;  // nullptr: no file loaded
    std::string content;
    const char* line;
  };
  const Case cases[] = {
      {nullptr, "", "Load a hex file first"},
      {"gui_comments.hex", "; firmware notes\n\n# nothing here\n", "Hex file has no records"},
      {"gui_outside.hex",
       Linear(0x1000) + "\n" + HexLine(0, 0, {1, 2, 3}) + "\n" + EndOfFile() + "\n",
       "Hex file has no data for the program flash"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Open();
    ConnectDevice();
    if (c.file) LoadFile(WriteFile(c.content, c.file));
    dlg->set_saved_button_mask(0);
    uint32_t before = Enabled();
    Press(Program());
    EXPECT_EQ(LogLines().back(), c.line);
    EXPECT_EQ(Enabled(), before);
    EXPECT_EQ(dlg->saved_button_mask(), 0u);
    EXPECT_FALSE(dlg->run_in_progress());
    QTest::qWait(50);
    EXPECT_EQ(sim->Stats().frames_by_code[CMD_ERASE], 0u);
    TearDown();
  }
}

TEST_F(WorkflowTest, OnlyTheOpenDevicesRemovalDisconnects) {
  Open();
  ConnectDevice();
  std::string path = dlg->engine().link().DevicePath();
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
    dlg->OnDeviceChange(c.event, c.type, c.path);
    EXPECT_TRUE(dlg->connected()) << std::hex << c.event << " " << c.type << " " << c.path;
  }
  dlg->OnDeviceChange(kDeviceQueryRemove, kDeviceTypeInterface, upper);
  EXPECT_FALSE(dlg->connected());
  EXPECT_EQ(LogLines().back(), "Device disconnected");
  EXPECT_EQ(ConnectButton()->text(), "Connect");
  EXPECT_EQ(Enabled(), kConnect);
}

TEST_F(WorkflowTest, DisconnectButton) {
  Open();
  ConnectDevice();
  Press(ConnectButton());
  EXPECT_FALSE(dlg->connected());
  EXPECT_FALSE(dlg->engine().IsLinkOpen());
  EXPECT_FALSE(dlg->engine().HasWorker());
  EXPECT_EQ(LogLines().back(), "Device disconnected");
  EXPECT_EQ(ConnectButton()->text(), "Connect");
  EXPECT_EQ(Enabled(), kConnect);
}

// Disconnect in the middle of a run asks first, as Esc does. No leaves the
// run going; Yes disconnects and says what the flash is left with. The first
// batch's reply comes late, so the run is among its batches meanwhile.
TEST_F(WorkflowTest, DisconnectDuringARunAsksFirst) {
  clock_speed = 1;
  const QString question = "Programming is in progress. Disconnect?";
  for (const auto answer : {QMessageBox::No, QMessageBox::Yes}) {
    SCOPED_TRACE(answer == QMessageBox::Yes ? "yes" : "no");
    Open(WithFaults({"late-reply=3:900"}));
    ConnectDevice();
    LoadFile(DemoHex());
    Press(Program());
    ASSERT_TRUE(WaitLogged("Flash Erased. Programming...")) << dlg->LogText();
    CScript script;
    script.When(
        "the question", [&] { return FindBox(question) != nullptr; },
        [&] {
          EXPECT_TRUE(dlg->connected());  // nothing done before the answer
          Click(FindBox(question), answer);
        });
    script.Start();
    Press(ConnectButton());
    EXPECT_EQ(script.failure(), "");
    if (answer == QMessageBox::No) {
      EXPECT_TRUE(dlg->connected());
      ASSERT_TRUE(WaitLogged(kVerified, 10000)) << dlg->LogText();
    } else {
      const std::vector<std::string> log = LogLines();
      ASSERT_GE(log.size(), 2u);
      EXPECT_EQ(log[log.size() - 2],
                "Programming stopped: the flash is erased and only partly written");
      EXPECT_EQ(log.back(), "Device disconnected");
      EXPECT_FALSE(dlg->connected());
      EXPECT_FALSE(dlg->run_in_progress());
      EXPECT_FALSE(dlg->engine().HasWorker());
      EXPECT_EQ(Enabled(), kConnect);
    }
    TearDown();
  }
}

// A removal notice while the question is up disconnects at once, through the
// same way as the button, and takes the moot question away.
TEST_F(WorkflowTest, ARemovalNoticeNeverWaitsOnTheDisconnectQuestion) {
  clock_speed = 1;
  Open(WithFaults({"late-reply=3:900"}));
  ConnectDevice();
  LoadFile(DemoHex());
  Press(Program());
  ASSERT_TRUE(WaitLogged("Flash Erased. Programming...")) << dlg->LogText();
  const QString question = "Programming is in progress. Disconnect?";
  const std::string path = dlg->engine().link().DevicePath();
  CScript script;
  script.When(
      "the question", [&] { return FindBox(question) != nullptr; },
      [&] { dlg->OnDeviceChange(kDeviceRemoveComplete, kDeviceTypeInterface, path); });
  script.When(
      "the question gone", [&] { return FindBox(question) == nullptr; }, [] {});
  script.Start();
  Press(ConnectButton());
  EXPECT_EQ(script.failure(), "");
  EXPECT_FALSE(dlg->connected());
  EXPECT_EQ(LogLines().back(), "Device disconnected");
  EXPECT_TRUE(Logged("Programming did not complete. Operation failed")) << dlg->LogText();
  EXPECT_FALSE(dlg->run_in_progress());
}

// The device leaves while the Load dialog is up; the Load then enables
// Program, but with no device open Program says so and starts nothing, and
// no run is left in progress to make Enter ask or drops be refused.
TEST_F(WorkflowTest, ProgramWithNoDeviceOpenSaysWhyAndStartsNoRun) {
  Open();
  ConnectDevice();
  const std::string path = dlg->engine().link().DevicePath();
  const std::string demo = DemoHex();
  dlg->SetFileChooser([&]() -> std::optional<std::string> {
    dlg->OnDeviceChange(kDeviceRemoveComplete, kDeviceTypeInterface, path);
    return demo;
  });
  Press(Load());
  ASSERT_FALSE(dlg->connected());
  Press(Program());
  EXPECT_EQ(LogLines().back(), "No device connected: Connect to the device first");
  EXPECT_FALSE(dlg->run_in_progress());
  EXPECT_FALSE(dlg->engine().HasWorker());
}

// A Load that fails names the file and the reason on the next line; a
// cancelled one has nothing to add.
TEST_F(WorkflowTest, AFailedLoadSaysWhichFileAndWhy) {
  Open();
  ConnectDevice();
  const std::string missing = testing::TempDir() + "halvor-gui-no-such.hex";
  LoadFile(missing);
  const std::vector<std::string> log = LogLines();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(
      std::vector<std::string>(log.end() - 2, log.end()),
      (Lines{"Hex file loading failed", "cannot open " + missing + ": No such file or directory"}));
  LoadFile(testing::TempDir());
  EXPECT_EQ(LogLines().back(), "cannot open " + testing::TempDir() + ": Is a directory");
  dlg->SetFileChooser([]() -> std::optional<std::string> { return std::nullopt; });
  Press(Load());
  EXPECT_EQ(LogLines().back(), "Hex file loading failed");
}

// Esc in the middle of a run, answered No: the window stays and the run goes
// on to its end while the question is up.
TEST_F(WorkflowTest, ExitQuestionAnsweredNoLeavesTheRunGoing) {
  Open();
  ConnectDevice();
  LoadFile(DemoHex());
  CScript script;
  script.When(
      "run goes on under the question",
      [&] { return FindBox("Confirm Exit?") && Logged("Flash Erased. Programming..."); },
      [&] { Click(FindBox("Confirm Exit?"), QMessageBox::No); });
  script.Start();
  Press(Program());
  QTest::keyClick(dlg.get(), Qt::Key_Escape);
  EXPECT_EQ(script.failure(), "");
  EXPECT_TRUE(dlg->isVisible());
  ASSERT_TRUE(WaitLogged(kVerified)) << dlg->LogText();
}

// Enter during a run asks as Esc does; once the run has ended it closes
// without asking.
TEST_F(WorkflowTest, EnterAsksOnlyWhileARunIsInProgress) {
  Open();
  ConnectDevice();
  LoadFile(DemoHex());
  Press(Program());
  int asked = 0;
  CScript script;
  script.When(
      "question", [] { return FindBox("Confirm Exit?"); },
      [&] {
        ++asked;
        Click(FindBox("Confirm Exit?"), QMessageBox::No);
      });
  script.Start();
  dlg->findChild<QWidget*>("IDC_LOG")->setFocus();
  QTest::keyClick(dlg.get(), Qt::Key_Return);
  EXPECT_EQ(script.failure(), "");
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(dlg->isVisible());

  ASSERT_TRUE(WaitLogged(kVerified)) << dlg->LogText();
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (QMessageBox* box = FindBox("Confirm Exit?")) {
      ++asked;
      box->reject();
    }
  });
  watch.start(5);
  QTest::keyClick(dlg.get(), Qt::Key_Return);
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(dlg->isVisible());
  EXPECT_EQ(dlg->result(), QDialog::Accepted);
}

// Yes in the middle of a run ends the window; the worker stops with it.
TEST_F(WorkflowTest, ExitDuringARunStopsTheWorker) {
  Open();
  ConnectDevice();
  LoadFile(DemoHex());
  CScript script;
  script.When(
      "question", [] { return FindBox("Confirm Exit?"); },
      [&] { Click(FindBox("Confirm Exit?"), QMessageBox::Yes); });
  script.Start();
  Press(Program());
  QTest::keyClick(dlg.get(), Qt::Key_Escape);
  EXPECT_FALSE(dlg->isVisible());
  EXPECT_EQ(dlg->result(), QDialog::Rejected);
  dlg.reset();
  // The worker went with the window: the device hears nothing more. What it
  // posted before is dropped with the window (a delivery to the destroyed
  // window is what the sanitizer builds would catch here).
  const uint32_t heard = sim->Stats().reports_in;
  QTest::qWait(50);
  EXPECT_EQ(sim->Stats().reports_in, heard);
}

// While the device-not-found box is up the window stays usable: once the
// device is plugged in, a second Connect finds it, its answer arrives, and
// Load works, all before the first Connect returns.
TEST_F(WorkflowTest, DeviceNotFoundBoxLeavesTheWindowUsable) {
  Open();
  plug->present = false;
  bool returned = false;
  CScript script;
  script
      .When(
          "not-found box", [&] { return FindBox(kNotFound); },
          [&] {
            QMessageBox* box = FindBox(kNotFound);
            EXPECT_EQ(box->icon(), QMessageBox::Critical);
            EXPECT_FALSE(box->isModal());
            EXPECT_EQ(LogLines(), Lines{});
            plug->present = true;
            Press(ConnectButton());
          })
      .When(
          "connected", [&] { return dlg->connected(); }, [&] { LoadFile(DemoHex()); })
      .When(
          "loaded", [&] { return Logged("demo.hex loaded successfully"); },
          [&] {
            EXPECT_FALSE(returned);
            Click(FindBox(kNotFound), QMessageBox::Ok);
          });
  script.Start();
  Press(ConnectButton());
  returned = true;
  EXPECT_EQ(script.failure(), "");
  EXPECT_TRUE(script.Finished());
  EXPECT_EQ(FindBox(kNotFound), nullptr);
  EXPECT_EQ(ConnectButton()->text(), "Disconnect");
  EXPECT_EQ(Enabled(), kLoad | kProgram | kConnect);
}

// A drag and drop of `urls` onto the window, as the desktop delivers it:
// true when the window took the drag.
bool DropOn(QWidget* window, const QList<QUrl>& urls) {
  QMimeData mime;
  mime.setUrls(urls);
  const QPoint at = window->rect().center();
  QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(window, &enter);
  if (!enter.isAccepted()) return false;
  QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(window, &drop);
  return drop.isAccepted();
}

// A .hex file dropped on the window loads as Load Hex File would: the same
// lines, and Program enabled as Load enables it (only once the bootloader
// has answered). Other drops are turned away, and so is any drop while a
// run is in progress.
TEST_F(WorkflowTest, DroppedHexFileLoadsAsLoadHexFileWould) {
  const QUrl demo = QUrl::fromLocalFile(QString::fromStdString(DemoHex()));
  const QUrl other = QUrl::fromLocalFile(QString::fromStdString(
      WriteFile(":020000041D00DD\n:0400000001020304F2\n:00000001FF\n", "gui_dropped.HEX")));

  Open();
  ConnectDevice();
  ASSERT_TRUE(DropOn(dlg.get(), {demo}));
  EXPECT_EQ(LogLines().back(), "demo.hex loaded successfully");
  EXPECT_EQ(Enabled(), kLoad | kProgram | kConnect);
  EXPECT_EQ(dlg->saved_button_mask(), kLoad | kProgram | kConnect);

  // Not what the file dialog would offer: one local .hex file.
  const std::string log = dlg->LogText();
  for (const QList<QUrl>& urls :
       {QList<QUrl>{demo, other}, QList<QUrl>{QUrl("https://example.com/firmware.hex")},
        QList<QUrl>{QUrl::fromLocalFile(QString::fromStdString(WriteFile("", "notes.txt")))},
        QList<QUrl>{}}) {
    EXPECT_FALSE(DropOn(dlg.get(), urls)) << urls.size();
  }
  EXPECT_EQ(dlg->LogText(), log);

  // During a run the drop is refused and the file in use stays.
  Press(Program());
  ASSERT_TRUE(dlg->run_in_progress());
  EXPECT_FALSE(DropOn(dlg.get(), {other}));
  dlg->LoadHexFile(other.toLocalFile().toStdString());
  EXPECT_EQ(dlg->engine().hex().FileName(), "demo.hex");
  ASSERT_TRUE(WaitLogged(kVerified)) << dlg->LogText();
  EXPECT_FALSE(Logged("gui_dropped.HEX loaded successfully"));
  TearDown();

  // Before the bootloader has answered the file loads, and Program waits for
  // the answer, which enables it.
  Open();
  ASSERT_TRUE(DropOn(dlg.get(), {other}));
  EXPECT_EQ(LogLines(), Lines{"gui_dropped.HEX loaded successfully"});
  EXPECT_EQ(Enabled(), kConnect);
  ConnectDevice();
  EXPECT_EQ(Enabled(), kLoad | kProgram | kConnect);
  Press(Program());
  ASSERT_TRUE(WaitLogged(kVerified)) << dlg->LogText();
  EXPECT_EQ(sim->Flash()[0], 1);
}

// An ELF file and S-records load and program as a hex file does: dropped or
// chosen, the flash holds each section at its load address (here .data,
// which runs in RAM and is stored after the code).
TEST_F(WorkflowTest, ElfAndSRecordFilesProgramAsHexFilesDo) {
  test::ElfSpec spec;
  spec.sections = {{".text", 1, 0x6, 0x9D000000, {0x1A, 0x0D, 0x0A, 0x44}},
                   {".data", 1, 0x3, 0xA0000000, {0x55, 0x66}}};
  spec.segments = {{1, test::kElfDataStart, 0x9D000000, 0x9D000000, 4, 4},
                   {1, test::kElfDataStart + 4, 0xA0000000, 0x9D000004, 2, 2}};
  const std::vector<uint8_t> elf = test::CElfBuilder(spec).Build();
  const QUrl dropped = QUrl::fromLocalFile(
      QString::fromStdString(WriteFile(std::string(elf.begin(), elf.end()), "gui_firmware.elf")));
  Open();
  ConnectDevice();
  ASSERT_TRUE(DropOn(dlg.get(), {dropped}));
  EXPECT_EQ(LogLines().back(), "gui_firmware.elf loaded successfully");
  Press(Program());
  ASSERT_TRUE(WaitLogged(kVerified)) << dlg->LogText();
  const std::vector<uint8_t> flash = sim->Flash();
  EXPECT_EQ(std::vector<uint8_t>(flash.begin(), flash.begin() + 6),
            (std::vector<uint8_t>{0x1A, 0x0D, 0x0A, 0x44, 0x55, 0x66}));
  TearDown();

  Open();
  ConnectDevice();
  dlg->LoadHexFile(WriteFile("S3079D000010AABBE6\nS70500000000FA\n", "gui_firmware.s37"));
  EXPECT_EQ(LogLines().back(), "gui_firmware.s37 loaded successfully");
  Press(Program());
  ASSERT_TRUE(WaitLogged(kVerified)) << dlg->LogText();
  EXPECT_EQ(sim->Flash()[0x10], 0xAA);
  EXPECT_EQ(sim->Flash()[0x11], 0xBB);
}

// Wherever on the window a file is dropped, the window takes it: no control
// takes drops of its own (the desktop hands a drop to the innermost widget
// that accepts drops).
TEST_F(WorkflowTest, EveryControlLeavesDropsToTheWindow) {
  Open();
  for (QWidget* child : dlg->findChildren<QWidget*>()) {
    QWidget* taker = child;
    while (taker && !taker->acceptDrops()) taker = taker->parentWidget();
    EXPECT_EQ(taker, dlg.get()) << child->metaObject()->className() << " "
                                << child->objectName().toStdString();
  }
}

// Load Hex File opens its dialog in the folder of the last file loaded, by
// any way, also in a new window (a new run of the program), with no file
// name preset. The folder is kept in this test program's own settings.
TEST_F(WorkflowTest, LoadDialogOpensInTheFolderOfTheLastFileLoaded) {
  namespace fs = std::filesystem;
  const fs::path base = fs::path(WriteFile("", "gui_folder_probe.hex")).parent_path();
  const std::string firmware = ":020000041D00DD\n:0400000001020304F2\n:00000001FF\n";
  struct Case {
    const char* folder;
    bool dropped;
  };
  for (const Case& c : {Case{"gui-loaded-here", false}, Case{"gui-dropped-here", true}}) {
    SCOPED_TRACE(c.folder);
    const fs::path folder = base / c.folder;
    fs::create_directories(folder);
    const std::string file = (folder / "fw.hex").string();
    std::ofstream(file) << firmware;

    Open();
    ConnectDevice();
    if (c.dropped)
      ASSERT_TRUE(DropOn(dlg.get(), {QUrl::fromLocalFile(QString::fromStdString(file))}));
    else
      LoadFile(file);
    ASSERT_TRUE(Logged("fw.hex loaded successfully")) << dlg->LogText();
    TearDown();

    Open();  // the default chooser: the file dialog
    ConnectDevice();
    QString shown_in;
    QString preset = "?";
    CScript script;
    script.When(
        "file dialog", [] { return qobject_cast<QFileDialog*>(QApplication::activeModalWidget()); },
        [&] {
          auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
          shown_in = dialog->directory().absolutePath();
          if (auto* name = dialog->findChild<QLineEdit*>("fileNameEdit")) preset = name->text();
          dialog->reject();
        });
    script.Start();
    Press(Load());
    EXPECT_EQ(script.failure(), "");
    EXPECT_EQ(shown_in.toStdString(), fs::canonical(folder).string());
    EXPECT_EQ(preset, "");
    EXPECT_EQ(LogLines().back(), "Hex file loading failed");
    TearDown();
  }
  // Never the user's own settings.
  const QString kept =
      QSettings(QSettings::IniFormat, QSettings::UserScope, "halvor", "halvor").fileName();
  EXPECT_FALSE(kept.startsWith(QDir::homePath() + "/.config")) << kept.toStdString();
}

// The not-found box is captioned with the program's name. Connect pressed
// again while it is up, the device still missing, brings that box to the
// front instead of stacking a second one on it.
TEST_F(WorkflowTest, NotFoundBoxIsNamedAndNeverStacked) {
  Open();
  plug->present = false;
  auto boxes = [] {
    int n = 0;
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) ++n;
    return n;
  };
  CScript script;
  script.When(
      "not-found box", [&] { return FindBox(kNotFound); },
      [&] {
        EXPECT_EQ(FindBox(kNotFound)->windowTitle(), "Halvor");
        Press(ConnectButton());
        Press(ConnectButton());
        EXPECT_EQ(boxes(), 1);
        Click(FindBox(kNotFound), QMessageBox::Ok);
      });
  script.Start();
  Press(ConnectButton());
  EXPECT_EQ(script.failure(), "");
  EXPECT_EQ(boxes(), 0);
  EXPECT_EQ(LogLines(), Lines{});
  EXPECT_EQ(Enabled(), kConnect);
}

// A device that is there but may not be opened: the same box, and the log
// says why and how to grant access.
TEST_F(WorkflowTest, RefusedOpenIsExplainedInTheLog) {
  Open(WithFaults({"deny-open=1000"}));
  const std::string log_at_box = ConnectToNotFoundBox();
  EXPECT_THAT(log_at_box, HasSubstr("permission denied"));
  EXPECT_THAT(log_at_box, HasSubstr("70-halvor.rules"));
  EXPECT_EQ(Enabled(), kConnect);
  EXPECT_FALSE(dlg->engine().IsLinkOpen());
  EXPECT_FALSE(dlg->engine().HasWorker());
}

// Connect to a node that refuses for lack of rights at first: the open and
// its retries run off the window thread. While they wait, the window paints,
// its timers tick and posted events are handled; the buttons stay as they
// were, a second Connect starts no second search, and no worker runs on the
// link being opened. A notice the worker of an earlier Connect posted is
// handled after Connect, as it would be had the window thread opened the link.
// The bootloader answers only its third version request (100 ms after
// Connect on this clock), so that the log is looked at before the answer
// clears it, however soon the first request goes out and however busy the
// machine.
TEST_F(WorkflowTest, ConnectKeepsTheWindowAliveWhileARefusedNodeIsTriedAgain) {
  clock_speed = 4;
  Open(WithFaults({"deny-open=2", "boot-after=2"}));
  plug->HoldOpens();
  int ticks = 0;
  int paints = 0;
  bool posted = false;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
  ticker.start(1);
  CPaintCounter counter(dlg.get(), &paints);
  CScript script;
  script
      .When(
          "an open is waiting", [&] { return plug->opens_waiting() == 1; },
          [&] {
            ticks = 0;
            paints = 0;
            QMetaObject::invokeMethod(
                dlg.get(), [&] { posted = true; }, Qt::QueuedConnection);
            dlg->Post(WM_LOADER_NO_RESPONSE, CMD_VERSION, {});
            dlg->update();
          })
      .When(
          "ticks, the posted event and a repaint while it waits",
          [&] { return ticks >= 3 && posted && paints > 0; },
          [&] {
            EXPECT_TRUE(dlg->opening());
            EXPECT_EQ(plug->opens_waiting(), 1);
            EXPECT_EQ(Enabled(), kConnect);
            EXPECT_EQ(ConnectButton()->text(), "Connect");
            EXPECT_FALSE(dlg->engine().HasWorker());
            EXPECT_EQ(LogLines(), Lines{});
            Press(ConnectButton());
            plug->ReleaseOpens();
          });
  script.Start();
  Press(ConnectButton());
  EXPECT_EQ(script.failure(), "");
  EXPECT_TRUE(script.Finished());
  EXPECT_FALSE(dlg->opening());
  // Refused twice, then opened: the second Connect added no open of its own.
  EXPECT_EQ(plug->opens(), 3);
  EXPECT_EQ(sim->Stats().denied_opens, 2u);
  EXPECT_EQ(LogLines(), (Lines{kReset, kNoResponse}));
  EXPECT_EQ(Enabled(), kConnect);
  ASSERT_TRUE(WaitFor([&] { return dlg->connected(); })) << dlg->LogText();
}

// The device goes away while the version requests still run: its removal
// notice makes the window search again, which finds nothing; the requests
// run out on the closed link and end in the no-response line, while the
// device-not-found box is still up.
TEST_F(WorkflowTest, RemovalBeforeTheAnswerSearchesAgainAndRunsOut) {
  Open(WithFaults({"vanish-after=1"}));
  CScript script;
  script
      .When(
          "not-found box", [&] { return FindBox(kNotFound); }, [] {})
      .When(
          "no response while the box is up", [&] { return Logged(kNoResponse); },
          [&] { Click(FindBox(kNotFound), QMessageBox::Ok); });
  script.Start();
  Press(ConnectButton());
  ASSERT_TRUE(WaitFor([&] { return script.Finished(); })) << dlg->LogText();
  EXPECT_EQ(script.failure(), "");
  EXPECT_EQ(LogLines(), (Lines{kReset, kNoResponse}));
  EXPECT_EQ(Enabled(), kConnect);
  EXPECT_FALSE(dlg->engine().IsLinkOpen());
}

}  // namespace
}  // namespace halvor::test
