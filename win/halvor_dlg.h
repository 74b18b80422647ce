#pragma once
#include <windows.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "link/hid_backend.h"
#include "protocol/loader_engine.h"
#include "workflow/workflow.h"
#include "workflow/workflow_view.h"

namespace halvor::win {

// The main window on Windows: the dialog of template IDD_MAIN, run modally,
// and a view of the operator's workflow (CWorkflow), which decides
// everything; the dialog procedure hands it the clicks, the timer's ticks,
// the worker's notices, removal notices and dropped files, and draws what
// it is told. The worker reaches the window only by PostMessage of
// WM_LOADER_RESPONSE and WM_LOADER_NO_RESPONSE, which the window thread
// takes one after another in posting order.
class CHalvorDlg : private IWorkflowView, private INotifyWindow {
 public:
  CHalvorDlg(HINSTANCE instance, IHidBackend& backend, const CClock& clock);
  ~CHalvorDlg() override;
  CHalvorDlg(const CHalvorDlg&) = delete;
  CHalvorDlg& operator=(const CHalvorDlg&) = delete;

  // A file named on the command line, loaded once the window is up.
  void set_start_file(std::string path) { start_file_ = std::move(path); }
  // --expect-sha256: the only firmware a Load takes (CWorkflow).
  void set_expected_sha256(std::string hash) { workflow_.set_expected_sha256(std::move(hash)); }
  // Creates the window from its template and runs it until it ends: IDOK
  // or IDCANCEL.
  INT_PTR DoModal();

 private:
  // INotifyWindow: called by the worker, on its own thread.
  void Post(uint32_t message, uint32_t wParam, std::vector<uint8_t> replyData) override;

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

  static INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
  INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
  BOOL OnInitDialog();
  void OnDestroy();
  void OnCommand(WORD id, WORD code);
  void OnLoaderMessage(UINT message, WPARAM wParam, LPARAM lParam);
  void OnDeviceChangeMessage(WPARAM event, LPARAM record);
  void OnDropFiles(HDROP drop);
  // The boxes, each put up from the dialog procedure itself (posted there
  // by the call that asked for it), so that no workflow handler waits on
  // the stack under a box's own message loop.
  void RunQuestion(WorkflowQuestion which);
  void RunDeviceNotFound();
  void RunFileChooser();
  // Every box this window put up, closed: the window is ending.
  void CloseBoxes();
  void JoinSearch();
  HWND Control(int id) const { return GetDlgItem(hwnd_, id); }

  struct Question {
    QuestionText text;
    bool wanted = false;  // asked, and not yet put up
    HWND box = nullptr;   // while it is up
    bool moot = false;    // taken away: no answer
  };

  HINSTANCE instance_;
  IHidBackend& backend_;
  HWND hwnd_ = nullptr;
  HICON icon_ = nullptr;
  HICON small_icon_ = nullptr;
  HDEVNOTIFY notification_ = nullptr;
  std::string start_file_;
  Question questions_[2];
  std::string not_found_text_;
  bool not_found_wanted_ = false;
  HWND not_found_box_ = nullptr;
  bool choosing_ = false;
  std::thread search_;
  // Last: its destructor stops the worker while the rest still exists.
  CWorkflow workflow_;
};

}  // namespace halvor::win
