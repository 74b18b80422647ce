#pragma once
#include <windows.h>

namespace halvor::win {

// The About box, from its template IDD_ABOUTBOX: the icon, the version line
// and OK. Closed with OK, Esc or its close box.
class CAboutDlg {
 public:
  explicit CAboutDlg(HINSTANCE instance) : instance_(instance) {}
  // Runs it modally over `owner`, which is disabled meanwhile.
  INT_PTR DoModal(HWND owner);

 private:
  static INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
  HINSTANCE instance_;
};

}  // namespace halvor::win
