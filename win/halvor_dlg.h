#pragma once
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/clock.h"
#include "link/hid_backend.h"
#include "protocol/loader_engine.h"

namespace halvor::win {

// The main window on Windows: the dialog of template IDD_MAIN, run modally,
// with a dialog procedure for its events. The worker reaches it only by
// PostMessage of WM_LOADER_RESPONSE and WM_LOADER_NO_RESPONSE, which the
// window thread takes one after another in posting order.
class CHalvorDlg : public INotifyWindow {
 public:
  static constexpr UINT_PTR PROGRESS_TIMER_ID = 2;
  static constexpr UINT kProgressIntervalMs = 300;

  CHalvorDlg(HINSTANCE instance, IHidBackend& backend, const CClock& clock);
  ~CHalvorDlg() override;
  CHalvorDlg(const CHalvorDlg&) = delete;
  CHalvorDlg& operator=(const CHalvorDlg&) = delete;

  // A file named on the command line, loaded once the window is up.
  void set_start_file(std::string path) { start_file_ = std::move(path); }
  // Creates the window from its template and runs it until it ends.
  INT_PTR DoModal();

  // Called by the worker, on its own thread.
  void Post(uint32_t message, uint32_t wParam, std::vector<uint8_t> replyData) override;

 private:
  static INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
  INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam);

  BOOL OnInitDialog();
  void OnDestroy();
  void OnSysCommand(WPARAM command);
  void OnCommand(WORD id);
  void OnTimer(UINT_PTR id);
  void OnLoaderMessage(UINT message, WPARAM wParam, LPARAM lParam);
  void OnDeviceChangeMessage(WPARAM event, LPARAM record);
  void OnRemovalNotices();
  void OnDropFiles(HDROP drop);
  void OnAboutBox();
  HWND Control(int id) const { return GetDlgItem(hwnd_, id); }

  HINSTANCE instance_;
  IHidBackend& backend_;
  const CClock& clock_;
  HWND hwnd_ = nullptr;
  HICON icon_ = nullptr;
  HICON small_icon_ = nullptr;
  HDEVNOTIFY notification_ = nullptr;
  std::string start_file_;
};

}  // namespace halvor::win
