#include "win/halvor_dlg.h"

// clang-format off
#include <commctrl.h>
#include <commdlg.h>
#include <dbt.h>
#include <shellapi.h>
// clang-format on

#include <memory>
#include <system_error>

// windows.h makes FormatMessage FormatMessageA; the program's own formatter
// is meant.
#undef FormatMessage
#include "common/message_format.h"
#include "protocol/commands.h"
#include "protocol/device_change.h"
#include "win/about_dlg.h"
#include "win/center.h"
#include "win/resource.h"
#include "win/win_text.h"

namespace halvor::win {

namespace {

// The window's own messages, posted to itself: removal notices gathered by
// the backend (the simulated device), the file named on the command line,
// the end of Connect's search, and the boxes to put up.
constexpr UINT WM_HALVOR_REMOVALS = WM_APP + 1;
constexpr UINT WM_HALVOR_START_FILE = WM_APP + 2;
constexpr UINT WM_HALVOR_SEARCHED = WM_APP + 3;
constexpr UINT WM_HALVOR_ASK = WM_APP + 4;
constexpr UINT WM_HALVOR_NOT_FOUND = WM_APP + 5;
constexpr UINT WM_HALVOR_CHOOSE = WM_APP + 6;
constexpr UINT WM_HALVOR_KEEP_ENABLED = WM_APP + 7;

// The interface class of HID devices, whose removals the window is told of.
constexpr GUID kHidInterfaceClass = {
    0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};

HICON LoadMainIcon(HINSTANCE instance, int sizeMetricX, int sizeMetricY) {
  return static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(IDI_MAIN_ICON), IMAGE_ICON,
                                       GetSystemMetrics(sizeMetricX), GetSystemMetrics(sizeMetricY),
                                       LR_DEFAULTCOLOR));
}

int ButtonId(uint32_t button) {
  switch (button) {
    case BTN_LOAD:
      return IDC_LOAD_HEX;
    case BTN_PROGRAM:
      return IDC_PROGRAM;
    case BTN_CONNECT:
      return IDC_CONNECT;
    default:
      return 0;
  }
}

// A message box's handle, caught through a hook on this thread as the box
// is made, so that it can be brought to the front or taken away while it is
// up. One box is watched at a time: a box that comes up under another is
// made by a message the other's loop dispatched, after that one was caught.
thread_local HWND* g_watched = nullptr;
thread_local HHOOK g_hook = nullptr;

LRESULT CALLBACK CatchBox(int code, WPARAM wParam, LPARAM lParam) {
  const HHOOK hook = g_hook;
  if (code == HCBT_CREATEWND && g_watched) {
    HWND window = reinterpret_cast<HWND>(wParam);
    wchar_t name[16] = {};
    GetClassNameW(window, name, 16);
    if (lstrcmpW(name, L"#32770") == 0) {
      *g_watched = window;
      g_watched = nullptr;
      UnhookWindowsHookEx(hook);
      g_hook = nullptr;
    }
  }
  return CallNextHookEx(hook, code, wParam, lParam);
}

// MessageBoxW with `*box` set while it is up.
int WatchedMessageBox(HWND owner, const std::wstring& text, const wchar_t* caption, UINT flags,
                      HWND* box) {
  *box = nullptr;
  g_watched = box;
  g_hook = SetWindowsHookExW(WH_CBT, CatchBox, nullptr, GetCurrentThreadId());
  const int answer = MessageBoxW(owner, text.c_str(), caption, flags);
  if (g_hook) UnhookWindowsHookEx(g_hook);
  g_hook = nullptr;
  g_watched = nullptr;
  *box = nullptr;
  return answer;
}

}  // namespace

CHalvorDlg::CHalvorDlg(HINSTANCE instance, IHidBackend& backend, const CClock& clock)
    : instance_(instance),
      backend_(backend),
      workflow_(backend, clock, *this, WorkerMode::Thread, this) {
  icon_ = LoadMainIcon(instance, SM_CXICON, SM_CYICON);
  small_icon_ = LoadMainIcon(instance, SM_CXSMICON, SM_CYSMICON);
}

CHalvorDlg::~CHalvorDlg() {
  JoinSearch();
  if (icon_) DestroyIcon(icon_);
  if (small_icon_) DestroyIcon(small_icon_);
}

INT_PTR CHalvorDlg::DoModal() {
  const INT_PTR result = DialogBoxParamW(instance_, MAKEINTRESOURCEW(IDD_MAIN), nullptr, DialogProc,
                                         reinterpret_cast<LPARAM>(this));
  // A search still under way has to end before the workflow goes.
  JoinSearch();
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
      // The About entry; the system's own entries get their default.
      return workflow_.OnSysCommand(static_cast<uint32_t>(wParam)) ? TRUE : FALSE;
    case WM_COMMAND:
      OnCommand(LOWORD(wParam), HIWORD(wParam));
      return TRUE;
    case WM_TIMER:
      if (wParam == PROGRESS_TIMER_ID) workflow_.OnProgressTimer();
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
      workflow_.OnRemovalNotice();
      return TRUE;
    case WM_HALVOR_START_FILE:
      workflow_.LoadHexFile(start_file_);
      return TRUE;
    case WM_HALVOR_SEARCHED:
      JoinSearch();
      workflow_.OnDeviceSearched(wParam != 0);
      return TRUE;
    case WM_HALVOR_ASK:
      RunQuestion(static_cast<WorkflowQuestion>(wParam));
      return TRUE;
    case WM_HALVOR_NOT_FOUND:
      RunDeviceNotFound();
      return TRUE;
    case WM_HALVOR_CHOOSE:
      RunFileChooser();
      return TRUE;
    case WM_HALVOR_KEEP_ENABLED:
      // A question that leaves the window usable is up: the window is
      // disabled by no one else meanwhile (the others are modal to it).
      EnableWindow(hwnd_, TRUE);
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
  workflow_.OnInitDialog();

  // Removal notices of HID interfaces come to this window; which of them is
  // the open device's, the workflow tells by the path.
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

void CHalvorDlg::OnCommand(WORD id, WORD code) {
  // Clicks, and Enter and Esc as the dialog manager turns them into OK and
  // cancel; the log's own notices are not commands.
  if (code != BN_CLICKED) return;
  switch (id) {
    case IDC_CONNECT:
      workflow_.OnConnectClicked();
      break;
    case IDC_LOAD_HEX:
      workflow_.OnLoadHex();
      break;
    case IDC_PROGRAM:
      workflow_.OnProgram();
      break;
    case IDOK:
      workflow_.OnOK();
      break;
    case IDCANCEL:
      workflow_.OnCancel();
      break;
    default:
      break;
  }
}

void CHalvorDlg::OnLoaderMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  std::unique_ptr<std::vector<uint8_t>> data(reinterpret_cast<std::vector<uint8_t>*>(lParam));
  LoaderNote note{message, static_cast<uint32_t>(wParam), {}};
  if (data) note.data = std::move(*data);
  workflow_.OnLoaderNotice(note);
}

void CHalvorDlg::OnDeviceChangeMessage(WPARAM event, LPARAM record) {
  // A notice without its record (the device tree changed) names no device.
  const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(record);
  if (header == nullptr) return;
  std::string path;
  if (header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE) {
    path = Utf8(reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(record)->dbcc_name);
  }
  workflow_.OnDeviceChange(static_cast<uint32_t>(event), header->dbch_devicetype, path);
}

void CHalvorDlg::OnDropFiles(HDROP drop) {
  // One firmware file, as Load Hex File would offer it, while the window
  // takes files.
  std::string path;
  if (DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0) == 1) {
    const UINT length = DragQueryFileW(drop, 0, nullptr, 0);
    std::wstring name(length + 1, L'\0');
    DragQueryFileW(drop, 0, name.data(), length + 1);
    name.resize(length);
    path = Utf8(name);
  }
  DragFinish(drop);
  if (!path.empty() && IsFirmwareFileName(path) && workflow_.TakesFiles())
    workflow_.LoadHexFile(path);
}

// --- IWorkflowView

void CHalvorDlg::EnableButtons(uint32_t enabled) {
  const HWND focus = GetFocus();
  for (uint32_t button : {BTN_LOAD, BTN_PROGRAM, BTN_CONNECT})
    EnableWindow(Control(ButtonId(button)), (enabled & button) != 0);
  // A disabled control keeps no keyboard focus: it moves on to the next one.
  // Should that be the log, which the dialog manager selects whole as it
  // takes the focus, the caret goes back to its end, the newest line.
  if (focus && IsChild(hwnd_, focus) && !IsWindowEnabled(focus)) {
    SendMessageW(hwnd_, WM_NEXTDLGCTL, 0, FALSE);
    HWND log = Control(IDC_LOG);
    if (GetFocus() == log) {
      const int end = GetWindowTextLengthW(log);
      SendMessageW(log, EM_SETSEL, end, end);
    }
  }
}

void CHalvorDlg::FocusButton(uint32_t button) {
  HWND control = Control(ButtonId(button));
  if (control && IsWindowEnabled(control))
    SendMessageW(hwnd_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(control), TRUE);
}

void CHalvorDlg::SetConnectCaption(const std::string& caption) {
  SetWindowTextW(Control(IDC_CONNECT), Wide(caption).c_str());
}

void CHalvorDlg::AppendLog(const std::string& line) {
  // The line break as the formatter writes a line feed: CR LF, which is
  // what the edit control breaks lines at.
  const std::wstring text = Wide(line + FormatMessage("\n"));
  HWND log = Control(IDC_LOG);
  const int end = GetWindowTextLengthW(log);
  SendMessageW(log, EM_SETSEL, end, end);
  SendMessageW(log, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
  // The newest line in view, however long the log has grown.
  const int now = GetWindowTextLengthW(log);
  SendMessageW(log, EM_SETSEL, now, now);
  SendMessageW(log, EM_SCROLLCARET, 0, 0);
}

void CHalvorDlg::ClearLog() {
  HWND log = Control(IDC_LOG);
  SetWindowTextW(log, L"");
  SendMessageW(log, EM_SETSEL, 0, 0);
  SendMessageW(log, EM_SCROLLCARET, 0, 0);
}

void CHalvorDlg::SetProgressRange(uint32_t maximum) {
  SendMessageW(Control(IDC_PROGRESS), PBM_SETRANGE32, 0, static_cast<LPARAM>(maximum));
}

void CHalvorDlg::SetProgressPosition(uint32_t position) {
  SendMessageW(Control(IDC_PROGRESS), PBM_SETPOS, static_cast<WPARAM>(position), 0);
}

void CHalvorDlg::Ask(WorkflowQuestion which, const QuestionText& question) {
  Question& q = questions_[static_cast<int>(which)];
  if (q.box) {
    SetForegroundWindow(q.box);
    return;
  }
  q.text = question;
  if (q.wanted) return;
  q.wanted = true;
  PostMessageW(hwnd_, WM_HALVOR_ASK, static_cast<WPARAM>(which), 0);
}

void CHalvorDlg::RunQuestion(WorkflowQuestion which) {
  Question& q = questions_[static_cast<int>(which)];
  if (!q.wanted) return;  // taken away before it came up
  q.wanted = false;
  q.moot = false;
  const UINT flags =
      MB_YESNO | MB_ICONQUESTION | (q.text.default_yes ? MB_DEFBUTTON1 : MB_DEFBUTTON2);
  // Owned by the window, so that it stays in front of it. A box disables its
  // owner as it comes up; a question that blocks nothing gives the window
  // its input back from inside the box's loop.
  if (!q.text.blocks_window) PostMessageW(hwnd_, WM_HALVOR_KEEP_ENABLED, 0, 0);
  const int answer =
      WatchedMessageBox(hwnd_, Wide(q.text.text), Wide(q.text.caption).c_str(), flags, &q.box);
  if (q.moot || workflow_.closed()) return;
  workflow_.OnAnswer(which, answer == IDYES);
}

void CHalvorDlg::CloseQuestion(WorkflowQuestion which) {
  Question& q = questions_[static_cast<int>(which)];
  q.wanted = false;
  if (q.box) {
    q.moot = true;
    EndDialog(q.box, IDNO);
  }
}

void CHalvorDlg::ShowDeviceNotFound(const std::string& text) {
  if (not_found_box_) {
    SetForegroundWindow(not_found_box_);
    return;
  }
  not_found_text_ = text;
  if (not_found_wanted_) return;
  not_found_wanted_ = true;
  PostMessageW(hwnd_, WM_HALVOR_NOT_FOUND, 0, 0);
}

void CHalvorDlg::RunDeviceNotFound() {
  if (!not_found_wanted_) return;
  not_found_wanted_ = false;
  // No owner and no caption of its own (the system's default): the window
  // stays usable while it is up.
  WatchedMessageBox(nullptr, Wide(not_found_text_), nullptr, MB_OK | MB_ICONERROR, &not_found_box_);
}

void CHalvorDlg::ChooseFile() {
  if (choosing_) return;
  choosing_ = true;
  PostMessageW(hwnd_, WM_HALVOR_CHOOSE, 0, 0);
}

void CHalvorDlg::RunFileChooser() {
  // "Hex File (*.hex)" first, as it always was, then every firmware file
  // the program reads, then anything.
  std::wstring patterns;
  for (const std::string& extension : FirmwareExtensions())
    patterns += (patterns.empty() ? L"*" : L";*") + Wide(extension);
  std::wstring filter = L"Hex File (*.hex)";
  filter += L'\0';
  filter += L"*.hex";
  filter += L'\0';
  filter += L"Firmware (" + patterns + L")";
  filter += L'\0';
  filter += patterns;
  filter += L'\0';
  filter += L"All Files (*.*)";
  filter += L'\0';
  filter += L"*.*";
  filter += L'\0';

  // Room for a long path (\\?\ paths go up to 32767 characters).
  std::wstring file(32768, L'\0');
  OPENFILENAMEW ofn = {};
  ofn.lStructSize = sizeof(ofn);
  ofn.hwndOwner = hwnd_;
  ofn.lpstrFilter = filter.c_str();
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = file.data();
  ofn.nMaxFile = static_cast<DWORD>(file.size());
  // The folder of the last file chosen comes back by itself (the system
  // remembers it for the program).
  ofn.Flags =
      OFN_EXPLORER | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR | OFN_ENABLESIZING;
  const BOOL chosen = GetOpenFileNameW(&ofn);
  choosing_ = false;
  if (workflow_.closed()) return;
  if (chosen) {
    file.resize(wcslen(file.c_str()));
    workflow_.OnFileChosen(Utf8(file));
  } else {
    workflow_.OnFileChoiceCancelled();
  }
}

void CHalvorDlg::SearchForDevice() {
  JoinSearch();
  // Off the window thread: an open that is refused is tried again for a
  // while, and the window goes on painting and handling meanwhile.
  try {
    search_ = std::thread([this] {
      const bool opened = workflow_.OpenDevice();
      PostMessageW(hwnd_, WM_HALVOR_SEARCHED, opened ? 1 : 0, 0);
    });
  } catch (const std::system_error&) {
    // No thread to be had: searched here, the window waiting for it.
    workflow_.OnDeviceSearched(workflow_.OpenDevice());
  }
}

void CHalvorDlg::JoinSearch() {
  if (search_.joinable()) search_.join();
}

void CHalvorDlg::StartProgressTimer() {
  SetTimer(hwnd_, PROGRESS_TIMER_ID, kProgressIntervalMs, nullptr);
}

void CHalvorDlg::StopProgressTimer() { KillTimer(hwnd_, PROGRESS_TIMER_ID); }

void CHalvorDlg::ShowAboutBox() { CAboutDlg(instance_).DoModal(hwnd_); }

void CHalvorDlg::CloseBoxes() {
  for (Question& q : questions_) {
    q.wanted = false;
    if (q.box) {
      q.moot = true;
      EndDialog(q.box, IDNO);
    }
  }
  not_found_wanted_ = false;
  if (not_found_box_) EndDialog(not_found_box_, IDOK);
}

void CHalvorDlg::EndWindow(bool accepted) {
  CloseBoxes();
  EndDialog(hwnd_, accepted ? IDOK : IDCANCEL);
}

}  // namespace halvor::win
