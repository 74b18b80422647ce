#include "win/halvor_dlg.h"

// clang-format off
#include <commctrl.h>
#include <dbt.h>
#include <shellapi.h>
// clang-format on

#include <memory>

#include "protocol/commands.h"
#include "protocol/device_change.h"
#include "win/about_dlg.h"
#include "win/center.h"
#include "win/resource.h"
#include "win/win_text.h"

namespace halvor::win {

namespace {

// The window's own messages, posted to itself: removal notices from a
// backend that gathers them itself (the simulated device), and the file
// named on the command line, loaded once the window is up.
constexpr UINT WM_HALVOR_REMOVALS = WM_APP + 1;
constexpr UINT WM_HALVOR_START_FILE = WM_APP + 2;

// The interface class of HID devices, whose removals the window is told of.
constexpr GUID kHidInterfaceClass = {
    0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};

HICON LoadMainIcon(HINSTANCE instance, int sizeMetricX, int sizeMetricY) {
  return static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(IDI_MAIN_ICON), IMAGE_ICON,
                                       GetSystemMetrics(sizeMetricX), GetSystemMetrics(sizeMetricY),
                                       LR_DEFAULTCOLOR));
}

}  // namespace

CHalvorDlg::CHalvorDlg(HINSTANCE instance, IHidBackend& backend, const CClock& clock)
    : instance_(instance), backend_(backend), clock_(clock) {
  icon_ = LoadMainIcon(instance, SM_CXICON, SM_CYICON);
  small_icon_ = LoadMainIcon(instance, SM_CXSMICON, SM_CYSMICON);
}

CHalvorDlg::~CHalvorDlg() {
  if (icon_) DestroyIcon(icon_);
  if (small_icon_) DestroyIcon(small_icon_);
}

INT_PTR CHalvorDlg::DoModal() {
  const INT_PTR result = DialogBoxParamW(instance_, MAKEINTRESOURCEW(IDD_MAIN), nullptr, DialogProc,
                                         reinterpret_cast<LPARAM>(this));
  // What the worker posted after the window had gone carries its reply data
  // on the heap.
  MSG left;
  while (PeekMessageW(&left, nullptr, WM_LOADER_RESPONSE, WM_LOADER_NO_RESPONSE, PM_REMOVE))
    delete reinterpret_cast<std::vector<uint8_t>*>(left.lParam);
  return result;
}

void CHalvorDlg::Post(uint32_t message, uint32_t wParam, std::vector<uint8_t> replyData) {
  // The reply data travels as a copy of its own, which the window thread
  // takes over; a message the queue does not take frees it here.
  auto* data = new std::vector<uint8_t>(std::move(replyData));
  if (!PostMessageW(hwnd_, message, wParam, reinterpret_cast<LPARAM>(data))) delete data;
}

INT_PTR CALLBACK CHalvorDlg::DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    SetWindowLongPtrW(dialog, DWLP_USER, lParam);
    auto* self = reinterpret_cast<CHalvorDlg*>(lParam);
    self->hwnd_ = dialog;
    return self->OnInitDialog();
  }
  auto* self = reinterpret_cast<CHalvorDlg*>(GetWindowLongPtrW(dialog, DWLP_USER));
  if (self == nullptr) return FALSE;
  return self->OnMessage(message, wParam, lParam);
}

INT_PTR CHalvorDlg::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_SYSCOMMAND:
      if ((wParam & 0xFFF0) == IDM_ABOUTBOX) {
        OnAboutBox();
        return TRUE;
      }
      return FALSE;  // the system's own entries
    case WM_COMMAND:
      OnCommand(LOWORD(wParam));
      return TRUE;
    case WM_TIMER:
      OnTimer(wParam);
      return FALSE;  // and the default handling, whatever the id
    case WM_LOADER_RESPONSE:
    case WM_LOADER_NO_RESPONSE:
      OnLoaderMessage(message, wParam, lParam);
      SetWindowLongPtrW(hwnd_, DWLP_MSGRESULT, 1);
      return TRUE;
    case WM_DEVICECHANGE:
      OnDeviceChangeMessage(wParam, lParam);
      SetWindowLongPtrW(hwnd_, DWLP_MSGRESULT, TRUE);
      return TRUE;
    case WM_HALVOR_REMOVALS:
      OnRemovalNotices();
      return TRUE;
    case WM_DROPFILES:
      OnDropFiles(reinterpret_cast<HDROP>(wParam));
      return TRUE;
    case WM_QUERYDRAGICON:
      SetWindowLongPtrW(hwnd_, DWLP_MSGRESULT, reinterpret_cast<LONG_PTR>(icon_));
      return TRUE;
    case WM_DESTROY:
      OnDestroy();
      return FALSE;
    default:
      return FALSE;
  }
}

BOOL CHalvorDlg::OnInitDialog() {
  // The About entry at the end of the system menu, after a separator.
  if (HMENU menu = GetSystemMenu(hwnd_, FALSE)) {
    wchar_t text[64] = {};
    if (LoadStringW(instance_, IDS_ABOUTBOX, text, static_cast<int>(std::size(text))) > 0) {
      AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
      AppendMenuW(menu, MF_STRING, IDM_ABOUTBOX, text);
    }
  }
  SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_));
  SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small_icon_));

  // The log keeps every line: without a limit of its own an edit control
  // stops taking text at 32767 characters.
  SendMessageW(Control(IDC_LOG), EM_SETLIMITTEXT, 0, 0);
  EnableWindow(Control(IDC_LOAD_HEX), FALSE);
  EnableWindow(Control(IDC_PROGRAM), FALSE);
  EnableWindow(Control(IDC_CONNECT), TRUE);

  // Removal notices of HID interfaces come to this window; which of them is
  // the open device's, the path tells.
  DEV_BROADCAST_DEVICEINTERFACE_W filter = {};
  filter.dbcc_size = sizeof(filter);
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  filter.dbcc_classguid = kHidInterfaceClass;
  notification_ = RegisterDeviceNotificationW(hwnd_, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
  // A backend that gathers removals itself (the simulated device) wakes the
  // window, which takes them on its own thread.
  HWND window = hwnd_;
  backend_.SetRemovalWaker([window] { PostMessageW(window, WM_HALVOR_REMOVALS, 0, 0); });

  DragAcceptFiles(hwnd_, TRUE);
  CenterWindow(hwnd_);
  if (!start_file_.empty()) PostMessageW(hwnd_, WM_HALVOR_START_FILE, 0, 0);
  return TRUE;  // the system sets the focus
}

void CHalvorDlg::OnDestroy() {
  // Once this returns no waker call reaches the window.
  backend_.SetRemovalWaker(nullptr);
  if (notification_) UnregisterDeviceNotification(notification_);
  notification_ = nullptr;
  KillTimer(hwnd_, PROGRESS_TIMER_ID);
}

void CHalvorDlg::OnAboutBox() { CAboutDlg(instance_).DoModal(hwnd_); }

void CHalvorDlg::OnDeviceChangeMessage(WPARAM event, LPARAM record) {
  const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(record);
  if (header == nullptr || header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE) return;
  const auto* device = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(record);
  const std::string path = Utf8(device->dbcc_name);
  (void)event;
  (void)path;
}

void CHalvorDlg::OnRemovalNotices() { (void)backend_.TakeRemovals(); }

void CHalvorDlg::OnDropFiles(HDROP drop) { DragFinish(drop); }

void CHalvorDlg::OnCommand(WORD id) {
  if (id == IDCANCEL) EndDialog(hwnd_, IDCANCEL);
}

void CHalvorDlg::OnTimer(UINT_PTR) {}

void CHalvorDlg::OnLoaderMessage(UINT, WPARAM, LPARAM lParam) {
  std::unique_ptr<std::vector<uint8_t>> data(reinterpret_cast<std::vector<uint8_t>*>(lParam));
}

}  // namespace halvor::win
