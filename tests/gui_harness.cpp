/*
 * Runs one offscreen QApplication for the whole test program, with the window's saved settings
 * sent to a temporary folder, and gives the GUI tests their helpers. CScript queues steps with
 * When; Start ties a 5 ms timer to Tick, which runs each step once its condition holds, in order,
 * even while a message box's nested event loop blocks the test body. GuiTest::Open builds the
 * simulated backend, the unpluggable wrapper around it and the window, all on one lazily made
 * clock, and TearDown destroys them in the reverse order.
 */
#include "gui_harness.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <cstdlib>

namespace halvor::test {

namespace {

// One QApplication for the whole test program, offscreen unless the caller
// asked for a display.
class CQtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // The last argument 0 keeps a platform the caller already set, so a display can still be asked
    // for.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Settings the window keeps (the last folder a file was loaded from) go
    // to a folder of this test program's own, never the user's.
    settings_ = std::make_unique<QTemporaryDir>();
    ASSERT_TRUE(settings_->isValid());
    const QString folder = settings_->path();
    // This is set before the QApplication exists, with overwrite 1, so the folder replaces any
    // inherited value.
    setenv("XDG_CONFIG_HOME", folder.toLocal8Bit().constData(), 1);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder);
    // QApplication keeps referring to argc and argv for its whole life, which is why they are
    // members and not locals.
    app_ = std::make_unique<QApplication>(argc_, argv_);
  }
  void TearDown() override {
    // The application goes first, while the settings folder it was pointed at still exists.
    app_.reset();
    settings_.reset();
  }

 private:
  std::unique_ptr<QTemporaryDir> settings_;
  int argc_ = 1;
  // Eight letters plus the terminating NUL fill the nine bytes.
  char name_[9] = "test_gui";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QApplication> app_;
};

// gtest takes ownership of the environment and runs its SetUp before the first test.
[[maybe_unused]] ::testing::Environment* const kQt =
    ::testing::AddGlobalTestEnvironment(new CQtEnvironment);

}  // namespace

bool WaitFor(const std::function<bool()>& done, int ms) { return QTest::qWaitFor(done, ms); }

QMessageBox* FindBox(const QString& text) {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    auto* box = qobject_cast<QMessageBox*>(widget);
    // Only a visible box whose text matches exactly counts; the first such box in top-level order
    // is returned.
    if (box && box->isVisible() && box->text() == text) return box;
  }
  return nullptr;
}

void Click(QMessageBox* box, QMessageBox::StandardButton button) {
  // A failed ASSERT here only returns from Click; the caller goes on.
  ASSERT_NE(box, nullptr);
  QAbstractButton* b = box->button(button);
  ASSERT_NE(b, nullptr);
  b->click();
}

CScript& CScript::When(std::string what, std::function<bool()> due, std::function<void()> action) {
  steps_.push_back({std::move(what), std::move(due), std::move(action)});
  return *this;
}

void CScript::Start(int deadlineMs) {
  deadline_ms_ = deadlineMs;
  since_.start();
  QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
  timer_.start(5);
}

void CScript::Tick() {
  // Every consecutive due step runs in the same tick, but a step that is not yet due holds back
  // all later ones, even those whose conditions already hold.
  while (next_ < steps_.size() && steps_[next_].due()) {
    Step& step = steps_[next_++];
    step.action();
  }
  if (Finished()) {
    timer_.stop();
    return;
  }
  // The deadline counts from Start for the whole script, not per step: with 5000 ms, all steps
  // together must have run within 5000 ms.
  if (since_.elapsed() < deadline_ms_) return;
  failure_ = "never came due: " + steps_[next_].what;
  // Marking every step as done lets a WaitFor on Finished return.
  next_ = steps_.size();
  timer_.stop();
  // Rejecting the open boxes ends their nested event loops, so the blocked code can return to the
  // test.
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) box->reject();
}

SimOptions WithFaults(const std::vector<std::string>& faults) {
  SimOptions options;
  std::string error;
  // Failure is reported as a test failure, but the options are still returned.
  EXPECT_TRUE(ParseSimFaults(faults, &options.faults, &error)) << error;
  return options;
}

void GuiTest::Open(SimOptions options, bool notices) {
  sim = std::make_unique<CSimBackend>(Clock(), std::move(options));
  // The wrapper refers to the simulator, so the simulator must outlive it.
  plug = std::make_unique<CUnpluggableBackend>(*sim);
  plug->notices = notices;
  dlg = std::make_unique<CHalvorDlg>(*plug, Clock());
  dlg->show();
}

void GuiTest::TearDown() {
  dlg.reset();
  plug.reset();
  sim.reset();
}

CScaledClock& GuiTest::Clock() {
  // Made on first use, so a test can change clock_speed before its first Open; later changes have
  // no effect.
  if (!clock_) clock_ = std::make_unique<CScaledClock>(clock_speed);
  return *clock_;
}

QPushButton* GuiTest::Button(const char* id) const {
  auto* button = dlg->findChild<QPushButton*>(QString::fromLatin1(id));
  EXPECT_NE(button, nullptr) << id;
  return button;
}

std::vector<std::string> GuiTest::LogLines() const {
  std::vector<std::string> lines;
  const std::string& text = dlg->LogText();
  size_t start = 0;
  // Splits on CRLF and drops any text after the last CRLF: "a\r\nb\r\n" gives {"a","b"}, while
  // "a\r\nb" gives only {"a"}.
  for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(text.substr(start, end - start));
  return lines;
}

bool GuiTest::Logged(const std::string& line) const {
  for (const std::string& l : LogLines())
    if (l == line) return true;
  return false;
}

uint32_t GuiTest::Enabled() const {
  return (Load()->isEnabled() ? BTN_LOAD : 0) | (Program()->isEnabled() ? BTN_PROGRAM : 0) |
         (ConnectButton()->isEnabled() ? BTN_CONNECT : 0);
}

void GuiTest::Press(QPushButton* button) {
  // Through the window system's input path, where a modal box would block it.
  QWidget* window = button->window();
  ASSERT_NE(window->windowHandle(), nullptr);
  // The point is taken in window coordinates because the click goes to the window handle, not to
  // the button.
  QPoint at = button->mapTo(window, button->rect().center());
  QTest::mouseClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
}

void GuiTest::ConnectDevice() {
  Press(ConnectButton());
  ASSERT_TRUE(WaitFor([&] { return dlg->workflow().connected(); })) << dlg->LogText();
}

std::string GuiTest::ConnectToNotFoundBox() {
  std::string log_at_box;
  CScript script;
  script.When(
      "not-found box", [&] { return FindBox(kNotFound); },
      [&] {
        log_at_box = dlg->LogText();
        Click(FindBox(kNotFound), QMessageBox::Ok);
      });
  script.Start();
  Press(ConnectButton());
  // The 8000 ms wait outlasts the script's 5000 ms deadline, so the script's own failure message
  // appears first.
  EXPECT_TRUE(WaitFor([&] { return script.Finished(); }, 8000));
  EXPECT_EQ(script.failure(), "");
  return log_at_box;
}

void GuiTest::LoadFile(const std::string& path) {
  // The path is captured by value and returned on every call to the chooser.
  dlg->SetFileChooser([path]() -> std::optional<std::string> { return path; });
  Press(Load());
}

std::string GuiTest::DemoHex() { return std::string(HALVOR_EXAMPLES) + "/demo.hex"; }

}  // namespace halvor::test
