#pragma once
#include <QDialog>
#include <QIcon>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "hex/hex_source.h"
#include "link/hid_backend.h"
#include "workflow/workflow.h"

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
// log. What they do is the workflow's (CWorkflow); the dialog draws what the
// workflow tells it and hands it the clicks, the ticks, the answers, the
// removal notices and the worker's notices, which reach it as queued events
// handled here one after another in posting order.
class CHalvorDlg : public QDialog, public INotifyWindow, public IWorkflowView {
  Q_OBJECT

 public:
  CHalvorDlg(IHidBackend& backend, const CClock& clock, QWidget* parent = nullptr);
  ~CHalvorDlg() override;

  // Where Load Hex File asks for a file; the default is the file dialog,
  // which opens in the folder of the last file loaded.
  void SetFileChooser(FileChooser chooser) { chooser_ = std::move(chooser); }
  // A file named on the command line or dropped on the window
  // (CWorkflow::LoadHexFile).
  void LoadHexFile(const std::string& path);

  // Called by the worker, on its own thread.
  void Post(uint32_t message, uint32_t wParam, std::vector<uint8_t> replyData) override;

  // The whole log as kept, with CR LF line breaks.
  const std::string& LogText() const { return log_text_; }

  CWorkflow& workflow() { return workflow_; }
  const CWorkflow& workflow() const { return workflow_; }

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
  // IWorkflowView
  void EnableButtons(uint32_t enabled) override;
  void FocusButton(uint32_t button) override;
  void SetConnectCaption(const std::string& caption) override;
  void AppendLog(const std::string& line) override;
  void ClearLog() override;
  void SetProgressRange(uint32_t maximum) override;
  void SetProgressPosition(uint32_t position) override;
  void Ask(WorkflowQuestion which, const QuestionText& question) override;
  void CloseQuestion(WorkflowQuestion which) override;
  void ShowDeviceNotFound(const std::string& text) override;
  void ChooseFile() override;
  void SearchForDevice() override;
  void StartProgressTimer() override;
  void StopProgressTimer() override;
  void ShowAboutBox() override;
  void EndWindow(bool accepted) override;

  void BuildControls();
  void PushLogText();
  QPushButton* ButtonFor(uint32_t bit) const;
  QAction* AddAboutEntry(QMenu* menu);
  // The one firmware file a drag carries, if that is what it carries and a
  // drop would be taken now.
  std::optional<std::string> DroppableFile(const QMimeData* mime) const;
  void OnLogContextMenu(const QPoint& pos);
  // The file dialog, in the folder of the last file loaded.
  std::optional<std::string> AskForFile();

  QIcon icon_;
  IHidBackend& backend_;
  CWorkflow workflow_;
  QPushButton* load_ = nullptr;
  QPushButton* program_ = nullptr;
  QPlainTextEdit* log_ = nullptr;
  std::string log_text_;
  QProgressBar* progress_ = nullptr;
  QPushButton* connect_ = nullptr;
  QTimer* progress_timer_ = nullptr;
  // The questions up now, by WorkflowQuestion.
  std::array<QMessageBox*, 2> questions_{};
  QMessageBox* not_found_ = nullptr;
  // Connect's search: the open runs here, off the window thread, so that the
  // window keeps painting and handling events while a node that refuses for
  // lack of rights is tried again.
  std::thread search_;
  FileChooser chooser_;
};

}  // namespace halvor
