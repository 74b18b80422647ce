#pragma once
// The window under test: the real CHalvorDlg, offscreen, against the
// simulated bootloader on a fast clock.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QString>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "common/clock.h"
#include "sim/sim_backend.h"
#include "ui/halvor_dlg.h"
#include "util/unpluggable_backend.h"

// Failures show a QString as its text.
inline void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}

namespace halvor::test {

// The text of the box that says the bootloader is not there (or may not be opened).
inline const QString kNotFound = "USB Device with VID= 0x7A31 and PID= 0x5 is not found";

// Runs the event loop until `done` holds or `ms` real milliseconds pass.
bool WaitFor(const std::function<bool()>& done, int ms = 5000);

// A shown top-level message box with this text, or nullptr.
QMessageBox* FindBox(const QString& text);
// Clicks `button` of the box with this text once it is up.
void Click(QMessageBox* box, QMessageBox::StandardButton button);

// Steps that run from a timer, one after another, each once its condition
// holds. They go on while the code under test sits in a nested event loop (a
// message box, the device-not-found wait), where the test body cannot run.
// A step that does not come due within the deadline fails the script, and
// every open message box is closed, so that nothing waits for ever.
class CScript {
 public:
  CScript& When(std::string what, std::function<bool()> due, std::function<void()> action);
  void Start(int deadlineMs = 5000);
  bool Finished() const { return next_ == steps_.size(); }
  // Empty when every step ran; else the step that never came due.
  const std::string& failure() const { return failure_; }

 private:
  struct Step {
    std::string what;
    std::function<bool()> due;
    std::function<void()> action;
  };
  void Tick();

  std::vector<Step> steps_;
  size_t next_ = 0;
  std::string failure_;
  QTimer timer_;
  QElapsedTimer since_;
  int deadline_ms_ = 0;
};

SimOptions WithFaults(const std::vector<std::string>& faults);

class GuiTest : public ::testing::Test {
 protected:
  // Ticks run 40 times faster than real: 30 version requests at 200 ms take
  // 150 ms, an erase attempt of 5000 ms 125 ms. A test that races a notice
  // against a request's attempts running out sets a slower speed before it
  // first opens the window.
  double clock_speed = 40.0;
  // The test's clock, made at first use; it outlives every window and
  // device of the test.
  CScaledClock& Clock();
  std::unique_ptr<CScaledClock> clock_;
  std::unique_ptr<CSimBackend> sim;
  std::unique_ptr<CUnpluggableBackend> plug;
  std::unique_ptr<CHalvorDlg> dlg;

  void Open(SimOptions options = {}, bool notices = true);
  void TearDown() override;

  QPushButton* Button(const char* id) const;
  QPushButton* Load() const { return Button("IDC_LOAD_HEX"); }
  QPushButton* Program() const { return Button("IDC_PROGRAM"); }
  QPushButton* ConnectButton() const { return Button("IDC_CONNECT"); }

  std::vector<std::string> LogLines() const;
  bool Logged(const std::string& line) const;
  bool WaitLogged(const std::string& line, int ms = 5000) {
    return WaitFor([&] { return Logged(line); }, ms);
  }
  // Load, Program, Connect enabled, as a SavedButtonMask would hold them.
  uint32_t Enabled() const;

  // A mouse click, through the same path as the operator's: a window
  // blocked by a modal box would not get it.
  static void Press(QPushButton* button);
  // Connect and wait for the bootloader's answer.
  void ConnectDevice();
  // Connect to a device that is not found or may not be opened: answers the
  // not-found box with OK and returns the log as it stood while the box showed.
  std::string ConnectToNotFoundBox();
  // Load `path` through an injected chooser, as the operator would.
  void LoadFile(const std::string& path);

  static std::string DemoHex();
};

}  // namespace halvor::test
