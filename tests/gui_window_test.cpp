// The main window itself: its start state and layout, the log, the saved
// button states, the progress bar, the About box and the exit question.
#include <gmock/gmock.h>

#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>

#include "gui_harness.h"
#include "ui/about_dlg.h"
#include "ui/dialog_units.h"
#include "util/hex_writer.h"
#include "util/temp_file.h"

namespace halvor::test {
namespace {

// Every test opens a fresh window with the default simulator options.
class WindowTest : public GuiTest {
 protected:
  void SetUp() override { Open(); }
  QPlainTextEdit* LogControl() const { return dlg->findChild<QPlainTextEdit*>("IDC_LOG"); }
  QProgressBar* Progress() const { return dlg->findChild<QProgressBar*>("IDC_PROGRESS"); }
  // What the workflow tells the window.
  IWorkflowView& View() const { return *dlg; }
};

TEST_F(WindowTest, StartsWithOnlyConnectEnabledAndAnEmptyLog) {
  EXPECT_EQ(dlg->windowTitle(), "Marivo Bootloader Application V1.2.1");
  // The mask holds one bit per button, and only the Connect bit is set at start.
  EXPECT_EQ(Enabled(), BTN_CONNECT);
  EXPECT_EQ(ConnectButton()->text(), "Connect");
  EXPECT_EQ(Load()->text(), "Load Hex File");
  EXPECT_EQ(Program()->text(), "Program");
  EXPECT_FALSE(dlg->workflow().connected());
  EXPECT_EQ(dlg->LogText(), "");
  EXPECT_EQ(LogControl()->toPlainText(), "");
  EXPECT_TRUE(LogControl()->isReadOnly());
  // With no default or auto-default button, Enter is never redirected to a button by the dialog's
  // default-button handling.
  for (QPushButton* button : dlg->findChildren<QPushButton*>()) {
    EXPECT_FALSE(button->isDefault()) << button->objectName().toStdString();
    EXPECT_FALSE(button->autoDefault()) << button->objectName().toStdString();
  }
  Qt::WindowFlags flags = dlg->windowFlags();
  EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
  EXPECT_FALSE(flags & Qt::WindowContextHelpButtonHint);
  EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
}

TEST_F(WindowTest, LayoutIsInDialogUnitsOfItsFont) {
  CDialogUnits du(dlg->font());
  QFontMetricsF metrics(dlg->font());
  // A base_x of 52 times equals the width of the 52 letters A–Z and a–z, so base_x is their
  // average width.
  EXPECT_NEAR(du.base_x() * 52,
              metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"),
              1e-6);
  EXPECT_DOUBLE_EQ(du.base_y(), metrics.height());
  EXPECT_EQ(dlg->font().pointSize(), 8);

  // Equal minimum and maximum sizes fix the window's size.
  EXPECT_EQ(dlg->minimumSize(), du.Size(206, 127));
  EXPECT_EQ(dlg->maximumSize(), du.Size(206, 127));
  struct Control {
    const char* id;
    int x, y, w, h;
  };
  // Each rectangle is given in dialog units and converted per axis, X for x and width and Y for y
  // and height.
  for (const Control& c : {Control{"IDC_LOAD_HEX", 74, 7, 60, 14},
                           {"IDC_PROGRAM", 139, 7, 60, 14},
                           {"IDC_PROGRESS", 7, 24, 192, 8},
                           {"IDC_LOG", 7, 35, 192, 79},
                           {"IDC_CONNECT", 7, 7, 60, 14}}) {
    auto* widget = dlg->findChild<QWidget*>(c.id);
    ASSERT_NE(widget, nullptr) << c.id;
    EXPECT_EQ(widget->geometry(), QRect(du.X(c.x), du.Y(c.y), du.X(c.w), du.Y(c.h))) << c.id;
  }
  // Scaling: a unit is a quarter of the average character width across, an
  // eighth of the height down.
  EXPECT_EQ(du.X(4), qRound(du.base_x()));
  // With a base_x of 6.2, X(4) is qRound(6.2), which is 6.
  EXPECT_EQ(du.Y(8), qRound(du.base_y()));
}

TEST_F(WindowTest, TabOrderIsLoadProgramLogConnect) {
  std::vector<std::string> order;
  QWidget* w = Load();
  // Starting at Load, four stops are taken along the focus chain.
  for (int i = 0; i < 4; ++i) {
    order.push_back(w->objectName().toStdString());
    // Widgets that take no focus, and internal ones whose names do not start with IDC_, are
    // skipped.
    do w = w->nextInFocusChain();
    while (w->focusPolicy() == Qt::NoFocus || !w->objectName().startsWith("IDC_"));
  }
  EXPECT_EQ(order,
            (std::vector<std::string>{"IDC_LOAD_HEX", "IDC_PROGRAM", "IDC_LOG", "IDC_CONNECT"}));
}

TEST_F(WindowTest, LogKeepsCrLfAndShowsItsNewestLine) {
  View().AppendLog("a");
  View().AppendLog("b");
  // The stored log keeps CRLF after every line, including the last; the widget shows LF with no
  // trailing newline.
  EXPECT_EQ(dlg->LogText(), "a\r\nb\r\n");
  EXPECT_EQ(LogControl()->toPlainText(), "a\nb");

  // Far past 32767 characters the newest line is still the one in view.
  std::string line(1000, 'x');
  // Ten lines of 1003 characters (one-digit index plus CRLF) and thirty of 1004 give 40150
  // characters.
  for (int i = 0; i < 40; ++i) View().AppendLog(line + std::to_string(i));
  ASSERT_GT(dlg->LogText().size(), 40000u);
  View().AppendLog("newest");
  QScrollBar* bar = LogControl()->verticalScrollBar();
  // A positive maximum proves that the text overflows, so the scrolled-to-end check below means
  // something.
  EXPECT_GT(bar->maximum(), 0);
  EXPECT_EQ(bar->value(), bar->maximum());
  EXPECT_TRUE(LogControl()->textCursor().atEnd());

  View().ClearLog();
  EXPECT_EQ(dlg->LogText(), "");
  EXPECT_EQ(LogControl()->toPlainText(), "");
}

// The buttons are the workflow's: its saved states come back on the
// window's controls.
TEST_F(WindowTest, RestoredButtonsAreTheWindowsButtons) {
  // Each saved mask is put back on the window's controls through the workflow, and the window's
  // buttons are then read.
  dlg->workflow().set_saved_button_mask(0x04);
  dlg->workflow().RestoreButtons();
  EXPECT_EQ(Enabled(), BTN_PROGRAM);
  dlg->workflow().set_saved_button_mask(0x22);
  dlg->workflow().RestoreButtons();
  EXPECT_EQ(Enabled(), BTN_LOAD | BTN_CONNECT);
}

TEST_F(WindowTest, ProgressRangeIsNotCutTo16Bits) {
  // 70000 is above 65535, the largest 16-bit value, so any truncation would show in the maximum.
  View().SetProgressRange(70000);
  View().SetProgressPosition(11);
  EXPECT_EQ(Progress()->minimum(), 0);
  EXPECT_EQ(Progress()->maximum(), 70000);
  EXPECT_EQ(Progress()->value(), 11);
}

TEST_F(WindowTest, ProgressTimerRunsFromConnectOn) {
  auto* timer = dlg->findChild<QTimer*>("PROGRESS_TIMER_ID");
  ASSERT_NE(timer, nullptr);
  EXPECT_FALSE(timer->isActive());
  ConnectDevice();
  EXPECT_TRUE(timer->isActive());
  EXPECT_EQ(timer->interval(), 300);
  // Polling for the bootloader is no work the bar shows.
  QTest::qWait(350);
  // A range of 1 at position 0 shows an empty bar while the bootloader is being polled.
  EXPECT_EQ(Progress()->maximum(), 1);
  EXPECT_EQ(Progress()->value(), 0);
  // Pressing Connect again while connected disconnects.
  Press(ConnectButton());  // disconnect: the timer goes on
  EXPECT_TRUE(timer->isActive());
}

TEST_F(WindowTest, AboutBoxFromTheContextMenu) {
  // A known state is set first, so the test can show the About box changes neither the buttons nor
  // the log.
  View().EnableButtons(BTN_LOAD | BTN_CONNECT);
  View().AppendLog("before");
  uint32_t enabled = Enabled();
  std::string log = dlg->LogText();
  std::string seen;
  CScript script;
  // Both steps run from the script's timer, because the menu and then the About box each hold the
  // test body in their own event loop.
  script
      .When(
          "menu", [] { return QApplication::activePopupWidget() != nullptr; },
          [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            ASSERT_NE(menu, nullptr);
            QAction* about = menu->findChild<QAction*>("IDM_ABOUTBOX");
            ASSERT_NE(about, nullptr);
            seen += about->text().toStdString() + "|";
            // The entry is selected and then triggered with Return, as from the keyboard.
            menu->setActiveAction(about);
            QTest::keyClick(menu, Qt::Key_Return);
          })
      .When(
          "about box", [] { return qobject_cast<CAboutDlg*>(QApplication::activeModalWidget()); },
          [&] {
            auto* about = qobject_cast<CAboutDlg*>(QApplication::activeModalWidget());
            CDialogUnits du(about->font());
            seen += about->windowTitle().toStdString() + "|";
            seen += about->findChild<QLabel*>("IDC_VERSION")->text().toStdString() + "|";
            EXPECT_EQ(about->size(), du.Size(235, 55));
            auto* icon = about->findChild<QLabel*>("IDI_MAIN_ICON");
            EXPECT_EQ(icon->geometry(), du.Rect(11, 17, 20, 20));
            EXPECT_FALSE(icon->pixmap().isNull());
            auto* ok = about->findChild<QPushButton*>("IDOK");
            EXPECT_TRUE(ok->isDefault());
            EXPECT_EQ(ok->geometry(), du.Rect(178, 7, 50, 16));
            ok->click();
          });
  script.Start();
  // sendEvent delivers at once, so the script is started beforehand in case the handler blocks
  // inside the menu.
  QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), dlg->mapToGlobal(QPoint(5, 5)));
  QApplication::sendEvent(dlg.get(), &event);
  ASSERT_TRUE(WaitFor([&] { return script.Finished(); }));
  EXPECT_EQ(script.failure(), "");
  // Texts are collected in order with a '|' after each, so this checks the menu entry, the title
  // and the version label together.
  EXPECT_EQ(seen, "&About Quentar...|About Quentar|Quentar Version 1.0|");
  EXPECT_TRUE(dlg->isVisible());
  EXPECT_EQ(Enabled(), enabled);
  EXPECT_EQ(dlg->LogText(), log);
}

// The log's own menu keeps Copy and Select All and has the About entry too.
TEST_F(WindowTest, LogMenuKeepsCopyAndSelectAllAndOpensTheAboutBox) {
  View().AppendLog("a line to copy");
  std::vector<std::string> entries;
  bool about_shown = false;
  CScript script;
  script
      .When(
          "menu", [] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); },
          [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            // Separators are skipped, and section cuts a shortcut after a tab: "&Copy\tCtrl+C"
            // becomes "&Copy".
            for (QAction* action : menu->actions())
              if (!action->isSeparator())
                entries.push_back(action->text().section('\t', 0, 0).toStdString());
            QAction* about = menu->findChild<QAction*>("IDM_ABOUTBOX");
            ASSERT_NE(about, nullptr);
            menu->setActiveAction(about);
            QTest::keyClick(menu, Qt::Key_Return);
          })
      .When(
          "about box", [] { return qobject_cast<CAboutDlg*>(QApplication::activeModalWidget()); },
          [&] {
            about_shown = true;
            qobject_cast<CAboutDlg*>(QApplication::activeModalWidget())->accept();
          });
  script.Start();
  QWidget* viewport = LogControl()->viewport();
  QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, 10),
                          viewport->mapToGlobal(QPoint(10, 10)));
  QApplication::sendEvent(viewport, &event);
  ASSERT_TRUE(WaitFor([&] { return script.Finished(); }));
  EXPECT_EQ(script.failure(), "");
  EXPECT_THAT(entries, ::testing::IsSupersetOf({"&Copy", "Select All", "&About Quentar..."}));
  // The About entry must come after the editor's own entries.
  EXPECT_EQ(entries.back(), "&About Quentar...");
  EXPECT_TRUE(about_shown);
}

// A word wider than the log (a long file name) wraps inside it rather than
// running past its right edge; the text itself is unchanged.
TEST_F(WindowTest, LogWrapsAWordTooLongForItsWidth) {
  // The name is a single word of 9 + 150 + 12 = 171 characters with no break point.
  const std::string name = "firmware_" + std::string(150, 'x') + "_release.hex";
  View().AppendLog(name + " loaded successfully");
  QPlainTextEdit* log = LogControl();
  EXPECT_EQ(log->toPlainText().toStdString(), name + " loaded successfully");
  QTextBlock block = log->document()->firstBlock();
  auto* layout = qobject_cast<QPlainTextDocumentLayout*>(log->document()->documentLayout());
  ASSERT_NE(layout, nullptr);
  // The block is laid out on demand, so the line count is read from a completed layout.
  layout->ensureBlockLayout(block);
  const int width = log->viewport()->width();
  // This precondition ensures the word is wider than the viewport, so it must wrap.
  ASSERT_GT(QFontMetrics(log->font()).horizontalAdvance(QString::fromStdString(name)), width);
  ASSERT_GT(block.layout()->lineCount(), 2);
  for (int i = 0; i < block.layout()->lineCount(); ++i)
    EXPECT_LE(block.layout()->lineAt(i).naturalTextWidth(), width) << i;
}

TEST_F(WindowTest, WindowsCarryTheProgramIcon) {
  EXPECT_FALSE(dlg->windowIcon().isNull());
  // A 96 by 96 pixmap is asked for; an icon with only smaller images would come back smaller.
  EXPECT_EQ(dlg->windowIcon().pixmap(96, 96).size(), QSize(96, 96));
}

// Esc and the close box ask, in a box that blocks the window with Yes as
// its default; No keeps the window, Yes ends it with reject.
TEST_F(WindowTest, ExitQuestion) {
  struct Case {
    const char* how;
    QMessageBox::StandardButton answer;
    bool stays;
  };
  // Every combination of the two ways of closing and the two answers is tried.
  for (const Case& c : {Case{"esc", QMessageBox::No, true},
                        {"close", QMessageBox::No, true},
                        {"esc", QMessageBox::Yes, false},
                        {"close", QMessageBox::Yes, false}}) {
    SCOPED_TRACE(std::string(c.how) + (c.answer == QMessageBox::Yes ? " yes" : " no"));
    // A window that has ended is done with: each case has its own.
    TearDown();
    Open();
    // QDialog's result starts at 0, which equals Rejected, so -1 makes a later Rejected come from
    // this close.
    dlg->setResult(-1);
    std::string title;
    CScript script;
    script.When(
        "exit question", [] { return FindBox("Confirm Exit?"); },
        [&] {
          QMessageBox* box = FindBox("Confirm Exit?");
          title = box->windowTitle().toStdString();
          EXPECT_EQ(box->icon(), QMessageBox::Question);
          EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::Yes));
          EXPECT_TRUE(box->isModal());
          Click(box, c.answer);
        });
    script.Start();
    if (std::string(c.how) == "esc")
      QTest::keyClick(dlg.get(), Qt::Key_Escape);
    else
      dlg->close();
    // The loop also waits until the box has gone, so the visibility check sees the state after the
    // answer.
    ASSERT_TRUE(WaitFor([&] { return script.Finished() && !FindBox("Confirm Exit?"); }));
    EXPECT_EQ(script.failure(), "");
    EXPECT_EQ(title, "Exit");
    EXPECT_EQ(dlg->isVisible(), c.stays);
    if (!c.stays) {
      EXPECT_EQ(dlg->result(), QDialog::Rejected);
    }
  }
}

TEST_F(WindowTest, EnterAwayFromTheButtonsClosesWithoutAsking) {
  bool asked = false;
  // A plain timer is used instead of a CScript, so a question that never appears is no failure;
  // one that does appear is recorded and closed so the test cannot hang.
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (QMessageBox* box = FindBox("Confirm Exit?")) {
      asked = true;
      box->reject();
    }
  });
  watch.start(5);
  LogControl()->setFocus();
  // Enter with the focus in the log closes the window as accepted, with no question.
  QTest::keyClick(LogControl(), Qt::Key_Return);
  EXPECT_FALSE(asked);
  EXPECT_FALSE(dlg->isVisible());
  EXPECT_EQ(dlg->result(), QDialog::Accepted);
}

TEST_F(WindowTest, EnterOnAButtonPressesIt) {
  // The window is activated so that the focus set next is real keyboard focus.
  dlg->activateWindow();
  ConnectButton()->setFocus();
  QTest::keyClick(ConnectButton(), Qt::Key_Return);
  EXPECT_TRUE(dlg->isVisible());
  // Either prompt or connection counts, because the simulator may already have answered by the
  // time of the first check.
  EXPECT_TRUE(WaitFor([&] {
    return Logged("Please reset device and invoke bootloader") || dlg->workflow().connected();
  })) << dlg->LogText();
}

}  // namespace
}  // namespace halvor::test
