#pragma once
#include <QDialog>
#include <QIcon>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "hex/hex_source.h"
#include "link/hid_backend.h"
#include "protocol/loader_engine.h"
#include "protocol/session.h"

class QAction;
class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QMimeData;
class QMenu;
class QMessageBox;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTimer;

namespace halvor {

// The main window: Connect, Load Hex File, Program, a progress bar and the
// log. It owns the engine and the session; the worker reaches it only
// through queued events, handled here one after another in posting order.
class CHalvorDlg : public QDialog, public INotifyWindow, private ISessionView {
  Q_OBJECT

 public:
  // Bits of SavedButtonMask.
  static constexpr uint32_t BTN_LOAD = 0x02;
  static constexpr uint32_t BTN_PROGRAM = 0x04;
  static constexpr uint32_t BTN_CONNECT = 0x20;
  static constexpr int kProgressIntervalMs = 300;

  CHalvorDlg(IHidBackend& backend, const CClock& clock, QWidget* parent = nullptr);
  ~CHalvorDlg() override;

  // Where Load Hex File asks for a file; the default is the file dialog,
  // which opens in the folder of the last file loaded.
  void SetFileChooser(FileChooser chooser) { chooser_ = std::move(chooser); }
  // A file named on the command line or dropped on the window: loaded as Load
  // Hex File would load it, with the same log lines. Program is enabled as
  // by Load once the bootloader has answered (before that the bootloader's
  // answer enables it). Refused while a program run is in progress.
  void LoadHexFile(const std::string& path);

  // Called by the worker, on its own thread.
  void Post(uint32_t message, uint32_t wParam, std::vector<uint8_t> replyData) override;

  void AppendLog(const std::string& text) override;
  void ClearLog() override;
  // The whole log as kept, with CR LF line breaks.
  const std::string& LogText() const { return log_text_; }

  void SaveButtons();
  void RestoreButtons();
  uint32_t saved_button_mask() const { return SavedButtonMask; }
  void set_saved_button_mask(uint32_t mask) { SavedButtonMask = mask; }

  bool connected() const { return session_.connected(); }
  // From Program until that run is verified, fails or goes unanswered.
  bool run_in_progress() const { return run_in_progress_; }
  // While Connect opens the link (off the window thread, see OnConnect).
  bool opening() const { return opening_; }
  CLoaderEngine& engine() { return engine_; }

  // The operator's commands and the notifications.
  // Connect or Disconnect, as removal notices and the button's click do it.
  void OnConnect();
  // The button: a Disconnect during a run asks first.
  void OnConnectClicked();
  void OnLoadHex();
  void OnProgram();
  void OnLoaderResponse(uint32_t code, const std::vector<uint8_t>& data);
  void OnLoaderNoResponse(uint32_t code);
  // A device-change notice (protocol/device_change.h): the removal of the
  // open device runs OnConnect.
  void OnDeviceChange(uint32_t event, uint32_t deviceType, const std::string& path);
  void OnAboutBox();
  // The progress timer's tick.
  void OnProgressTimer();

  // Esc and the close box ask first.
  void reject() override;

 protected:
  void customEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void BuildControls();
  void PushLogText();
  // Enter where no button has the focus.
  void OnOK();
  bool ConfirmExit();
  bool ConfirmDisconnect();
  void OnRemovalNotice();
  void EnableWork(bool enable);
  QAction* AddAboutEntry(QMenu* menu);
  // Load Hex File with `choose` in place of the dialog.
  void LoadHexWith(const FileChooser& choose);
  // Loads, logs the outcome and remembers the file's folder.
  bool LoadAndLog(const FileChooser& choose);
  // The one .hex file a drag carries, if that is what it carries and a drop
  // would be taken now.
  std::optional<std::string> DroppableHexFile(const QMimeData* mime) const;
  void OnLogContextMenu(const QPoint& pos);
  void OnNote(const LoaderNote& note);
  // The worker's notices held back while the link was being opened, in the
  // order they were posted.
  void HandleHeldNotes();

  QIcon icon_;
  CLoaderEngine engine_;
  CSession session_;
  IHidBackend& backend_;
  QPushButton* load_ = nullptr;
  QPushButton* program_ = nullptr;
  QPlainTextEdit* log_ = nullptr;
  std::string log_text_;
  QProgressBar* progress_ = nullptr;
  QPushButton* connect_ = nullptr;
  QTimer* progress_timer_ = nullptr;
  uint32_t SavedButtonMask = 0;
  bool run_in_progress_ = false;
  bool opening_ = false;
  std::vector<LoaderNote> held_notes_;
  QMessageBox* disconnect_question_ = nullptr;  // while ConfirmDisconnect waits
  bool closed_ = false;                         // the window has finished (exit confirmed, OK)
  FileChooser chooser_;
};

}  // namespace halvor
