// The operator's road through the Qt window: what only the window itself
// shows of the workflow (tests/workflow_test.cpp holds the workflow's own
// cases, for every window): its boxes and their buttons, the file dialog,
// drops, Connect's search off the window thread, and one whole run from the
// buttons.
#include <gmock/gmock.h>

#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressBar>
#include <QSettings>
#include <QTest>
#include <QUrl>
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "gui_harness.h"
#include "protocol/commands.h"
#include "protocol/device_change.h"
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
constexpr uint32_t kLoad = BTN_LOAD;
constexpr uint32_t kProgram = BTN_PROGRAM;
constexpr uint32_t kConnect = BTN_CONNECT;
const QString kDisconnectQuestion = "Programming is in progress. Disconnect?";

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

// A whole run from the window's own buttons: the controls show what the
// workflow says, and the Program button has the focus back afterwards.
TEST_F(WorkflowTest, ConnectLoadProgramVerifyFromTheButtons) {
  // The bootloader answers its third version request, 40 ms after Connect on
  // this clock: the log is looked at before the answer clears it.
  clock_speed = 10;
  Open(WithFaults({"boot-after=2"}));
  Press(ConnectButton());
  ASSERT_TRUE(WaitLogged(kReset)) << dlg->LogText();
  EXPECT_EQ(LogLines(), Lines{kReset});
  EXPECT_EQ(Enabled(), kConnect);
  ASSERT_TRUE(WaitFor([&] { return dlg->workflow().connected(); })) << dlg->LogText();
  EXPECT_EQ(LogLines(), (Lines{"Device connected", "Bootloader Firmware Version: 1.2"}));
  EXPECT_EQ(Enabled(), kLoad | kProgram | kConnect);
  EXPECT_EQ(ConnectButton()->text(), "Disconnect");
  LoadFile(DemoHex());
  EXPECT_EQ(LogLines().back(), "demo.hex loaded successfully");
  Program()->setFocus();
  Press(Program());
  EXPECT_EQ(Enabled(), kConnect);
  ASSERT_TRUE(WaitLogged(kVerified)) << dlg->LogText();
  EXPECT_TRUE(Program()->hasFocus() || !Program()->isEnabled());
  ASSERT_TRUE(WaitLogged("Device disconnected")) << dlg->LogText();
  EXPECT_EQ(ConnectButton()->text(), "Connect");
  EXPECT_EQ(Enabled(), kConnect);
  // The next tick shows the run's end: the start command sent.
  auto* progress = dlg->findChild<QProgressBar*>("IDC_PROGRESS");
  EXPECT_TRUE(WaitFor([&] { return progress->value() == progress->maximum(); }));
}

// Disconnect in the middle of a run: a box that leaves the window usable,
// No as its default; No leaves the run going, Yes disconnects. The first
// batch's reply comes late, so the run is among its batches meanwhile.
TEST_F(WorkflowTest, DisconnectDuringARunAsksInABox) {
  clock_speed = 1;
  for (const auto answer : {QMessageBox::No, QMessageBox::Yes}) {
    SCOPED_TRACE(answer == QMessageBox::Yes ? "yes" : "no");
    Open(WithFaults({"late-reply=3:900"}));
    ConnectDevice();
    LoadFile(DemoHex());
    Press(Program());
    ASSERT_TRUE(WaitLogged("Flash Erased. Programming...")) << dlg->LogText();
    CScript script;
    script.When(
        "the question", [&] { return FindBox(kDisconnectQuestion) != nullptr; },
        [&] {
          QMessageBox* box = FindBox(kDisconnectQuestion);
          EXPECT_EQ(box->windowTitle(), "Disconnect");
          EXPECT_EQ(box->icon(), QMessageBox::Question);
          EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
          EXPECT_FALSE(box->isModal());
          EXPECT_TRUE(dlg->workflow().connected());  // nothing done before the answer
          Click(box, answer);
        });
    script.Start();
    Press(ConnectButton());
    ASSERT_TRUE(WaitFor([&] { return script.Finished(); }));
    EXPECT_EQ(script.failure(), "");
    if (answer == QMessageBox::No) {
      EXPECT_TRUE(dlg->workflow().connected());
      ASSERT_TRUE(WaitLogged(kVerified, 10000)) << dlg->LogText();
    } else {
      const std::vector<std::string> log = LogLines();
      ASSERT_GE(log.size(), 2u);
      EXPECT_EQ(log[log.size() - 2],
                "Programming stopped: the flash is erased and only partly written");
      EXPECT_EQ(log.back(), "Device disconnected");
      EXPECT_EQ(Enabled(), kConnect);
    }
    TearDown();
  }
}

// A removal notice while the question is up disconnects at once and takes
// the moot box away.
TEST_F(WorkflowTest, ARemovalNoticeTakesTheDisconnectBoxAway) {
  clock_speed = 1;
  Open(WithFaults({"late-reply=3:900"}));
  ConnectDevice();
  LoadFile(DemoHex());
  Press(Program());
  ASSERT_TRUE(WaitLogged("Flash Erased. Programming...")) << dlg->LogText();
  const std::string path = dlg->workflow().engine().link().DevicePath();
  Press(ConnectButton());
  ASSERT_TRUE(WaitFor([&] { return FindBox(kDisconnectQuestion) != nullptr; }));
  dlg->workflow().OnDeviceChange(kDeviceRemoveComplete, kDeviceTypeInterface, path);
  ASSERT_TRUE(WaitFor([&] { return FindBox(kDisconnectQuestion) == nullptr; }));
  EXPECT_EQ(LogLines().back(), "Device disconnected");
  EXPECT_FALSE(dlg->workflow().connected());
}

// Esc during a run: the exit box blocks the window, No is its default and
// the run goes on under it; answered No, the window stays.
TEST_F(WorkflowTest, ExitBoxDuringARunDefaultsToNo) {
  Open();
  ConnectDevice();
  LoadFile(DemoHex());
  CScript script;
  script.When(
      "run goes on under the question",
      [&] { return FindBox("Confirm Exit?") && Logged("Flash Erased. Programming..."); },
      [&] {
        QMessageBox* box = FindBox("Confirm Exit?");
        EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
        EXPECT_TRUE(box->isModal());
        Click(box, QMessageBox::No);
      });
  script.Start();
  Press(Program());
  QTest::keyClick(dlg.get(), Qt::Key_Escape);
  ASSERT_TRUE(WaitFor([&] { return script.Finished(); }));
  EXPECT_EQ(script.failure(), "");
  EXPECT_TRUE(dlg->isVisible());
  ASSERT_TRUE(WaitLogged(kVerified)) << dlg->LogText();
}

// Yes in the middle of a run ends the window; the worker stops with it.
TEST_F(WorkflowTest, ExitDuringARunStopsTheWorker) {
  Open();
  ConnectDevice();
  LoadFile(DemoHex());
  Press(Program());
  QTest::keyClick(dlg.get(), Qt::Key_Escape);
  ASSERT_TRUE(WaitFor([&] { return FindBox("Confirm Exit?") != nullptr; }));
  Click(FindBox("Confirm Exit?"), QMessageBox::Yes);
  ASSERT_TRUE(WaitFor([&] { return !dlg->isVisible(); }));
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
// Load works, the box still up.
TEST_F(WorkflowTest, DeviceNotFoundBoxLeavesTheWindowUsable) {
  Open();
  plug->present = false;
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
          "connected", [&] { return dlg->workflow().connected(); }, [&] { LoadFile(DemoHex()); })
      .When(
          "loaded", [&] { return Logged("demo.hex loaded successfully"); },
          [&] { Click(FindBox(kNotFound), QMessageBox::Ok); });
  script.Start();
  Press(ConnectButton());
  ASSERT_TRUE(WaitFor([&] { return script.Finished(); }));
  EXPECT_EQ(script.failure(), "");
  EXPECT_EQ(FindBox(kNotFound), nullptr);
  EXPECT_EQ(ConnectButton()->text(), "Disconnect");
  EXPECT_EQ(Enabled(), kLoad | kProgram | kConnect);
}

// A device that is there but may not be opened: the same box, and behind it
// the log starts with why and how to grant access.
TEST_F(WorkflowTest, RefusedOpenIsExplainedInTheLog) {
  Open(WithFaults({"deny-open=1000"}));
  dlg->LoadHexFile(DemoHex());
  const std::string log_at_box = ConnectToNotFoundBox();
  EXPECT_THAT(log_at_box, ::testing::StartsWith("Cannot open "));
  EXPECT_THAT(log_at_box, HasSubstr("permission denied"));
  EXPECT_THAT(log_at_box, HasSubstr("70-halvor.rules"));
  EXPECT_EQ(LogLines().size(), 1u);
  EXPECT_EQ(Enabled(), kConnect);
  EXPECT_FALSE(dlg->workflow().engine().IsLinkOpen());
  EXPECT_FALSE(dlg->workflow().engine().HasWorker());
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
  EXPECT_EQ(dlg->workflow().saved_button_mask(), kLoad | kProgram | kConnect);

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
  ASSERT_TRUE(dlg->workflow().run_in_progress());
  EXPECT_FALSE(DropOn(dlg.get(), {other}));
  dlg->LoadHexFile(other.toLocalFile().toStdString());
  EXPECT_EQ(dlg->workflow().engine().hex().FileName(), "demo.hex");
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
    // Cancelled: nothing is logged.
    EXPECT_EQ(LogLines().back(), "Bootloader Firmware Version: 1.2");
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
  script
      .When(
          "not-found box", [&] { return FindBox(kNotFound); },
          [&] {
            EXPECT_EQ(FindBox(kNotFound)->windowTitle(), "Halvor");
            Press(ConnectButton());
            Press(ConnectButton());
          })
      .When(
          "both searches over", [&] { return !dlg->workflow().opening(); },
          [&] {
            QTest::qWait(50);
            EXPECT_EQ(boxes(), 1);
            Click(FindBox(kNotFound), QMessageBox::Ok);
          });
  script.Start();
  Press(ConnectButton());
  ASSERT_TRUE(WaitFor([&] { return script.Finished(); }));
  EXPECT_EQ(script.failure(), "");
  ASSERT_TRUE(WaitFor([&] { return boxes() == 0; }));
  EXPECT_EQ(LogLines(), Lines{});
  EXPECT_EQ(Enabled(), kConnect);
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
            EXPECT_TRUE(dlg->workflow().opening());
            EXPECT_EQ(plug->opens_waiting(), 1);
            EXPECT_EQ(Enabled(), kConnect);
            EXPECT_EQ(ConnectButton()->text(), "Connect");
            EXPECT_FALSE(dlg->workflow().engine().HasWorker());
            EXPECT_EQ(LogLines(), Lines{});
            Press(ConnectButton());
            plug->ReleaseOpens();
          });
  script.Start();
  Press(ConnectButton());
  ASSERT_TRUE(WaitFor([&] { return script.Finished() && !dlg->workflow().opening(); }, 8000));
  EXPECT_EQ(script.failure(), "");
  // Refused twice, then opened: the second Connect added no open of its own.
  EXPECT_EQ(plug->opens(), 3);
  EXPECT_EQ(sim->Stats().denied_opens, 2u);
  EXPECT_EQ(LogLines(), (Lines{kReset, kNoResponse}));
  EXPECT_EQ(Enabled(), kConnect);
  ASSERT_TRUE(WaitFor([&] { return dlg->workflow().connected(); })) << dlg->LogText();
}

}  // namespace
}  // namespace halvor::test
