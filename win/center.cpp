/*
 * Centres the dialog over its visible, non-minimised owner, or else over the work area of the
 * nearest monitor, then moves it back inside that work area.
 */
#include "win/center.h"

namespace halvor::win {

void CenterWindow(HWND dialog) {
  RECT self{};
  GetWindowRect(dialog, &self);
  MONITORINFO monitor{};
  monitor.cbSize = sizeof(monitor);
  GetMonitorInfoW(MonitorFromWindow(dialog, MONITOR_DEFAULTTONEAREST), &monitor);
  RECT around = monitor.rcWork;
  HWND owner = GetWindow(dialog, GW_OWNER);
  if (owner && IsWindowVisible(owner) && !IsIconic(owner)) GetWindowRect(owner, &around);
  const LONG width = self.right - self.left, height = self.bottom - self.top;
  LONG x = (around.left + around.right - width) / 2;
  LONG y = (around.top + around.bottom - height) / 2;
  // Whole on the monitor's work area, even over an owner near its edge.
  const RECT& work = monitor.rcWork;
  // Right and bottom are clamped before left and top, so a dialog wider than the work area keeps
  // its left edge visible: with a work area of 0 to 1000 and a width of 1200, x becomes -200, then
  // 0.
  if (x + width > work.right) x = work.right - width;
  if (y + height > work.bottom) y = work.bottom - height;
  if (x < work.left) x = work.left;
  if (y < work.top) y = work.top;
  SetWindowPos(dialog, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace halvor::win
