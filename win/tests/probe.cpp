// halvor_probe.exe: looks at a running halvor.exe from another process in the
// same wine prefix, for the click-through test (click_through.sh). The test
// clicks with xdotool, as a person would; this reads what the window shows
// (the log, the buttons, the boxes) and where its controls are, which X
// alone cannot tell. Every wait is bounded.
//
//   probe wait-window CAPTION MS          until a top-level window has CAPTION
//   probe gone CAPTION MS                 until none has
//   probe geometry CAPTION                the controls against the template
//   probe state CAPTION                   each control: id, place, enabled, text
//   probe log CAPTION                     the log's text
//   probe wait-log CAPTION TEXT MS        until the log holds TEXT; then the log
//   probe wait-enabled CAPTION ID MS      until control ID is enabled
//   probe box CAPTION MS                  a dialog box (message box, About,
//                                         Open): its texts and its buttons'
//                                         centres in its client area
//   probe syscommand CAPTION COMMAND      posts WM_SYSCOMMAND (the system menu)
//   probe sysmenu CAPTION                 the system menu's entries
//   probe set-file CAPTION TEXT           the file name field of an Open box
//   probe point CAPTION ID                the screen point at the centre of
//                                         control ID, to click
//   probe hit-point CAPTION HITTEST       a screen point on the window's frame
//                                         where the hit test gives HITTEST
//                                         (3 the system menu, 20 the close box)
//   probe menu-last-point MS              the last entry of the menu shown
//   probe keep-desktop NAME               holds a window open, out of sight,
//                                         until ended: wine closes its desktop
//                                         once no window is left on it
//   probe start-console EXE               starts a console program as Explorer
//                                         does: a console of its own, no
//                                         handles of the probe's
//   probe kill CAPTION                    ends the program of that window
//   probe gone-process EXE MS             until no program EXE runs
//   probe console-text EXE MS             what the console of the running
//                                         EXE (halvor-cli.exe) shows
//   probe console-point EXE               the centre of that console's window
#include <windows.h>
// clang-format off
#include <shellapi.h>
#include <tlhelp32.h>
// clang-format on

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::wstring Wide(const char* utf8) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
  std::wstring wide(static_cast<size_t>(n > 0 ? n : 1), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8, -1, wide.data(), n);
  wide.resize(wcslen(wide.c_str()));
  return wide;
}

std::string Utf8(const std::wstring& wide) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(n > 0 ? n : 1), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, utf8.data(), n, nullptr, nullptr);
  utf8.resize(strlen(utf8.c_str()));
  return utf8;
}

void Out(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// A window's text through WM_GETTEXT, which is carried across processes
// (GetWindowText of another process's window gives only its caption).
std::wstring TextOf(HWND window) {
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 2000, &length))
    return L"";
  std::wstring text(length + 1, L'\0');
  DWORD_PTR got = 0;
  if (!SendMessageTimeoutW(window, WM_GETTEXT, length + 1, reinterpret_cast<LPARAM>(text.data()),
                           SMTO_ABORTIFHUNG, 2000, &got))
    return L"";
  text.resize(got);
  return text;
}

std::wstring ClassOf(HWND window) {
  wchar_t name[128] = {};
  GetClassNameW(window, name, 128);
  return name;
}

HWND FindTop(const std::wstring& caption) {
  HWND found = FindWindowW(L"#32770", caption.c_str());
  return found ? found : FindWindowW(nullptr, caption.c_str());
}

HWND WaitTop(const std::wstring& caption, DWORD ms) {
  const DWORD start = GetTickCount();
  for (;;) {
    HWND window = FindTop(caption);
    if (window && IsWindowVisible(window)) return window;
    if (GetTickCount() - start >= ms) return nullptr;
    Sleep(50);
  }
}

// A control's rectangle in its dialog's client coordinates.
RECT PlaceOf(HWND dialog, HWND control) {
  RECT r{};
  GetWindowRect(control, &r);
  POINT a{r.left, r.top}, b{r.right, r.bottom};
  ScreenToClient(dialog, &a);
  ScreenToClient(dialog, &b);
  return RECT{a.x, a.y, b.x, b.y};
}

// The dialog base units the dialog manager gives a template with this font:
// a hidden dialog of our own with FONT 8, "MS Shell Dlg", asked in-process
// (MapDialogRect of another process's dialog does not convert).
struct Units {
  int x = 0, y = 0;
};

INT_PTR CALLBACK NoDialogProc(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

Units DialogUnitsOfTheFont() {
  // DLGTEMPLATEEX with no controls, then menu, class, title, point size,
  // weight, italic, charset and typeface.
  std::vector<WORD> t;
  auto dword = [&t](DWORD v) {
    t.push_back(LOWORD(v));
    t.push_back(HIWORD(v));
  };
  auto text = [&t](const wchar_t* s) {
    for (; *s; ++s) t.push_back(static_cast<WORD>(*s));
    t.push_back(0);
  };
  t.push_back(1);       // dlgVer
  t.push_back(0xFFFF);  // signature
  dword(0);             // helpID
  dword(0);             // exStyle
  dword(DS_SETFONT | DS_FIXEDSYS | DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU);
  t.push_back(0);  // no controls
  t.push_back(0);
  t.push_back(0);
  t.push_back(206);
  t.push_back(127);
  t.push_back(0);  // menu
  t.push_back(0);  // class
  text(L"units");
  t.push_back(8);  // point size
  t.push_back(0);  // weight
  t.push_back(0);  // italic, charset
  text(L"MS Shell Dlg");
  HWND dialog = CreateDialogIndirectParamW(GetModuleHandleW(nullptr),
                                           reinterpret_cast<LPCDLGTEMPLATEW>(t.data()), nullptr,
                                           NoDialogProc, 0);
  Units units;
  if (dialog) {
    RECT r{0, 0, 4, 8};
    MapDialogRect(dialog, &r);
    units.x = r.right;
    units.y = r.bottom;
    DestroyWindow(dialog);
  }
  return units;
}

// The main window's template as the window's specification gives it, in
// dialog units: client size, then id, x, y, width, height of each control.
struct Expected {
  int id;
  const char* name;
  int x, y, w, h;
};
constexpr Expected kMainControls[] = {
    {1000, "IDC_LOAD_HEX", 74, 7, 60, 14}, {1003, "IDC_PROGRAM", 139, 7, 60, 14},
    {1005, "IDC_PROGRESS", 7, 24, 192, 8}, {1006, "IDC_LOG", 7, 35, 192, 79},
    {1012, "IDC_CONNECT", 7, 7, 60, 14},
};
constexpr Expected kAboutControls[] = {
    {1, "IDOK", 178, 7, 50, 16},
    {1020, "IDC_VERSION", 40, 10, 119, 8},
};

int Px(int du, int base, int quarter) { return MulDiv(du, base, quarter); }

int CheckControls(HWND dialog, int width, int height, const Expected* controls, size_t count) {
  const Units u = DialogUnitsOfTheFont();
  char line[256];
  std::snprintf(line, sizeof line, "base-units %d %d\n", u.x, u.y);
  Out(line);
  if (u.x == 0 || u.y == 0) {
    Out("FAIL: no base units\n");
    return 1;
  }
  int failed = 0;
  RECT client{};
  GetClientRect(dialog, &client);
  const int cw = Px(width, u.x, 4), ch = Px(height, u.y, 8);
  const bool size_ok = client.right == cw && client.bottom == ch;
  std::snprintf(line, sizeof line, "%s client %ld x %ld (template %d x %d: %d x %d)\n",
                size_ok ? "ok  " : "FAIL", client.right, client.bottom, width, height, cw, ch);
  Out(line);
  failed += size_ok ? 0 : 1;
  for (size_t i = 0; i < count; ++i) {
    const Expected& e = controls[i];
    HWND control = GetDlgItem(dialog, e.id);
    if (!control) {
      std::snprintf(line, sizeof line, "FAIL %s (%d) missing\n", e.name, e.id);
      Out(line);
      ++failed;
      continue;
    }
    const RECT r = PlaceOf(dialog, control);
    const int x = Px(e.x, u.x, 4), y = Px(e.y, u.y, 8);
    const int w = Px(e.w, u.x, 4), h = Px(e.h, u.y, 8);
    const bool ok = r.left == x && r.top == y && r.right - r.left == w && r.bottom - r.top == h;
    std::snprintf(line, sizeof line,
                  "%s %s at %ld,%ld %ld x %ld (template %d,%d %d x %d: %d,%d %d x %d)\n",
                  ok ? "ok  " : "FAIL", e.name, r.left, r.top, r.right - r.left, r.bottom - r.top,
                  e.x, e.y, e.w, e.h, x, y, w, h);
    Out(line);
    failed += ok ? 0 : 1;
  }
  return failed ? 1 : 0;
}

int Geometry(const std::wstring& caption) {
  HWND dialog = FindTop(caption);
  if (!dialog) return 2;
  if (caption == L"About Quentar")
    return CheckControls(dialog, 235, 55, kAboutControls, std::size(kAboutControls));
  return CheckControls(dialog, 206, 127, kMainControls, std::size(kMainControls));
}

BOOL CALLBACK ListChild(HWND child, LPARAM dialogParam) {
  HWND dialog = reinterpret_cast<HWND>(dialogParam);
  if (GetParent(child) != dialog) return TRUE;
  const RECT r = PlaceOf(dialog, child);
  const std::wstring cls = ClassOf(child);
  // Buttons and statics keep their text as their window text; the log's is
  // asked for.
  const std::wstring text = TextOf(child);
  char line[256];
  std::snprintf(line, sizeof line, "control %d %ls %ld %ld %ld %ld %s %s ", GetDlgCtrlID(child),
                cls.c_str(), r.left, r.top, r.right - r.left, r.bottom - r.top,
                IsWindowEnabled(child) ? "enabled" : "disabled",
                IsWindowVisible(child) ? "visible" : "hidden");
  std::string shown = Utf8(text);
  for (char& c : shown)
    if (c == '\r' || c == '\n') c = '|';
  Out(line + shown + "\n");
  return TRUE;
}

int State(const std::wstring& caption) {
  HWND dialog = FindTop(caption);
  if (!dialog) return 2;
  RECT client{};
  GetClientRect(dialog, &client);
  char line[160];
  std::snprintf(line, sizeof line, "window %s client %ld %ld\n",
                IsWindowEnabled(dialog) ? "enabled" : "disabled", client.right, client.bottom);
  Out(line);
  EnumChildWindows(dialog, ListChild, reinterpret_cast<LPARAM>(dialog));
  return 0;
}

int Log(const std::wstring& caption) {
  HWND dialog = FindTop(caption);
  if (!dialog) return 2;
  Out(Utf8(TextOf(GetDlgItem(dialog, 1006))));
  return 0;
}

int WaitLog(const std::wstring& caption, const std::wstring& want, DWORD ms) {
  const DWORD start = GetTickCount();
  for (;;) {
    HWND dialog = FindTop(caption);
    std::wstring log = dialog ? TextOf(GetDlgItem(dialog, 1006)) : L"";
    if (log.find(want) != std::wstring::npos) {
      Out(Utf8(log));
      return 0;
    }
    if (GetTickCount() - start >= ms) {
      Out(Utf8(log));
      return 1;
    }
    Sleep(50);
  }
}

int Box(const std::wstring& caption, DWORD ms) {
  HWND box = WaitTop(caption, ms);
  if (!box) return 1;
  // The box is up once its buttons are.
  Sleep(100);
  char line[64];
  std::snprintf(line, sizeof line, "box %s\n", IsWindowEnabled(box) ? "enabled" : "disabled");
  Out(line);
  EnumChildWindows(box, ListChild, reinterpret_cast<LPARAM>(box));
  return 0;
}

int SysCommand(const std::wstring& caption, const char* command) {
  HWND dialog = FindTop(caption);
  if (!dialog) return 2;
  return PostMessageW(dialog, WM_SYSCOMMAND, std::strtoul(command, nullptr, 0), 0) ? 0 : 1;
}

int SysMenu(const std::wstring& caption) {
  HWND dialog = FindTop(caption);
  if (!dialog) return 2;
  HMENU menu = GetSystemMenu(dialog, FALSE);
  if (!menu) return 1;
  const int n = GetMenuItemCount(menu);
  for (int i = 0; i < n; ++i) {
    wchar_t text[128] = {};
    GetMenuStringW(menu, static_cast<UINT>(i), text, 128, MF_BYPOSITION);
    char line[64];
    std::snprintf(line, sizeof line, "item 0x%04X ", GetMenuItemID(menu, i));
    Out(line + Utf8(text) + "\n");
  }
  return n > 0 ? 0 : 1;
}

BOOL CALLBACK FindEdit(HWND child, LPARAM out) {
  if (ClassOf(child) != L"Edit") return TRUE;
  *reinterpret_cast<HWND*>(out) = child;
  return FALSE;
}

int SetFile(const std::wstring& caption, const std::wstring& text) {
  HWND box = WaitTop(caption, 10000);
  if (!box) return 2;
  // The Open box's file name: the edit somewhere inside its combo box
  // (cmb13), or the plain edit (edt1) of the older layout.
  HWND field = nullptr;
  if (HWND combo = GetDlgItem(box, 0x47C)) {
    EnumChildWindows(combo, FindEdit, reinterpret_cast<LPARAM>(&field));
  }
  if (!field) field = GetDlgItem(box, 0x480);
  if (!field) return 1;
  DWORD_PTR result = 0;
  SendMessageTimeoutW(field, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()),
                      SMTO_ABORTIFHUNG, 2000, &result);
  return 0;
}

// The process of the running program named `exe`; 0 when none runs.
DWORD ProcessOf(const std::wstring& exe) {
  HANDLE all = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (all == INVALID_HANDLE_VALUE) return 0;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  DWORD found = 0;
  for (BOOL more = Process32FirstW(all, &entry); more; more = Process32NextW(all, &entry)) {
    if (_wcsicmp(entry.szExeFile, exe.c_str()) == 0) found = entry.th32ProcessID;
  }
  CloseHandle(all);
  return found;
}

void OutPoint(POINT p) {
  char line[64];
  std::snprintf(line, sizeof line, "%ld %ld\n", p.x, p.y);
  Out(line);
}

int Point(const std::wstring& caption, int id) {
  HWND box = WaitTop(caption, 10000);
  HWND control = box ? GetDlgItem(box, id) : nullptr;
  if (!control) return 1;
  RECT r{};
  GetWindowRect(control, &r);
  OutPoint(POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2});
  return 0;
}

// Looks along the caption bar, from the right and from the left, for the
// point the window itself says is `want`.
int HitPoint(const std::wstring& caption, LRESULT want) {
  HWND window = WaitTop(caption, 10000);
  if (!window) return 2;
  RECT r{};
  GetWindowRect(window, &r);
  RECT client{};
  GetClientRect(window, &client);
  POINT origin{0, 0};
  ClientToScreen(window, &origin);
  for (LONG y = r.top + 1; y < origin.y; ++y) {
    for (LONG x = r.left + 1; x < r.right - 1; ++x) {
      DWORD_PTR hit = 0;
      if (!SendMessageTimeoutW(window, WM_NCHITTEST, 0, MAKELPARAM(x, y), SMTO_ABORTIFHUNG, 2000,
                               &hit))
        return 1;
      if (static_cast<LRESULT>(hit) == want) {
        // The middle of the run of such points on this row.
        LONG end = x;
        for (;;) {
          DWORD_PTR next = 0;
          SendMessageTimeoutW(window, WM_NCHITTEST, 0, MAKELPARAM(end + 1, y), SMTO_ABORTIFHUNG,
                              2000, &next);
          if (static_cast<LRESULT>(next) != want || end + 1 >= r.right) break;
          ++end;
        }
        OutPoint(POINT{(x + end) / 2, y + 4});
        return 0;
      }
    }
  }
  return 1;
}

int MenuLastPoint(DWORD ms) {
  HWND menu = nullptr;
  const DWORD start = GetTickCount();
  while (!(menu = FindWindowW(L"#32768", nullptr)) || !IsWindowVisible(menu)) {
    if (GetTickCount() - start >= ms) return 1;
    Sleep(50);
  }
  Sleep(100);
  RECT r{};
  GetWindowRect(menu, &r);
  // A text entry is a little taller than the menu font; the menu's frame is
  // a few pixels. The middle of the last entry lies well inside both.
  const int entry = GetSystemMetrics(SM_CYMENUSIZE);
  OutPoint(POINT{(r.left + r.right) / 2, r.bottom - 3 - entry / 2});
  return 0;
}

// What the console shows, once it has anything to show; "" when it cannot
// be attached to (yet).
std::string ConsoleScreen(DWORD pid) {
  FreeConsole();
  if (!AttachConsole(pid)) return "";
  HANDLE out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  CONSOLE_SCREEN_BUFFER_INFO info{};
  std::string all;
  if (out != INVALID_HANDLE_VALUE && GetConsoleScreenBufferInfo(out, &info)) {
    for (SHORT y = 0; y <= info.dwCursorPosition.Y; ++y) {
      std::wstring row(static_cast<size_t>(info.dwSize.X), L' ');
      DWORD got = 0;
      ReadConsoleOutputCharacterW(out, row.data(), info.dwSize.X, COORD{0, y}, &got);
      row.resize(got);
      while (!row.empty() && row.back() == L' ') row.pop_back();
      all += Utf8(row) + "\n";
    }
  }
  if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
  FreeConsole();
  return all.find_first_not_of('\n') == std::string::npos ? "" : all;
}

// The console of the running program `exe` once it shows something, within
// `ms`: it comes up a moment after the program.
int ConsoleText(const std::wstring& exe, DWORD ms) {
  const DWORD start = GetTickCount();
  for (;;) {
    if (DWORD pid = ProcessOf(exe)) {
      const std::string screen = ConsoleScreen(pid);
      if (!screen.empty()) {
        Out(screen);
        return 0;
      }
    }
    if (GetTickCount() - start >= ms) return 1;
    Sleep(100);
  }
}

int ConsolePoint(DWORD pid) {
  FreeConsole();
  if (!AttachConsole(pid)) return 2;
  HWND window = GetConsoleWindow();
  RECT r{};
  const BOOL placed = window && GetWindowRect(window, &r);
  FreeConsole();
  if (!placed) return 1;
  OutPoint(POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2});
  return 0;
}

}  // namespace

int main(int, char**) {
  // Lines end in LF, as the test's shell reads them.
  _setmode(_fileno(stdout), _O_BINARY);
  // The arguments as Windows keeps them, in UTF-16: the narrow ones are in
  // the ANSI code page, which cannot hold a Greek file name.
  int argc = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::string> utf8;
  for (int i = 0; i < argc; ++i) utf8.push_back(Utf8(wide[i]));
  std::vector<char*> pointers;
  for (std::string& arg : utf8) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  char** argv = pointers.data();
  if (argc < 3) {
    std::fputs("usage: probe COMMAND ARGS (see probe.cpp)\n", stderr);
    return 2;
  }
  const std::string command = argv[1];
  const std::wstring caption = Wide(argv[2]);
  auto ms = [&](int i) {
    return static_cast<DWORD>(argc > i ? std::strtoul(argv[i], nullptr, 10) : 10000);
  };
  if (command == "wait-window") return WaitTop(caption, ms(3)) ? 0 : 1;
  if (command == "gone") {
    const DWORD start = GetTickCount();
    while (FindTop(caption)) {
      if (GetTickCount() - start >= ms(3)) return 1;
      Sleep(50);
    }
    return 0;
  }
  if (command == "geometry") return Geometry(caption);
  if (command == "state") return State(caption);
  if (command == "log") return Log(caption);
  if (command == "wait-log" && argc >= 4) return WaitLog(caption, Wide(argv[3]), ms(4));
  if (command == "box") return Box(caption, ms(3));
  if (command == "wait-enabled" && argc >= 4) {
    const DWORD start = GetTickCount();
    for (;;) {
      HWND dialog = FindTop(caption);
      HWND control = dialog ? GetDlgItem(dialog, std::atoi(argv[3])) : nullptr;
      if (control && IsWindowEnabled(control)) return 0;
      if (GetTickCount() - start >= ms(4)) return 1;
      Sleep(50);
    }
  }
  if (command == "syscommand" && argc >= 4) return SysCommand(caption, argv[3]);
  if (command == "sysmenu") return SysMenu(caption);
  if (command == "set-file" && argc >= 4) return SetFile(caption, Wide(argv[3]));
  if (command == "point" && argc >= 4) return Point(caption, std::atoi(argv[3]));
  if (command == "hit-point" && argc >= 4) return HitPoint(caption, std::atoi(argv[3]));
  if (command == "menu-last-point")
    return MenuLastPoint(static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10)));
  if (command == "keep-desktop") {
    HWND keeper =
        CreateWindowExW(WS_EX_TOOLWINDOW, L"Static", caption.c_str(), WS_POPUP | WS_VISIBLE, -100,
                        -100, 1, 1, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (!keeper) return 1;
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
    return 0;
  }
  if (command == "start-console") {
    std::wstring line = L"\"" + caption + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(caption.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE,
                        nullptr, nullptr, &startup, &process))
      return 1;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return 0;
  }
  if (command == "kill") {
    HWND window = FindTop(caption);
    DWORD pid = 0;
    if (!window || !GetWindowThreadProcessId(window, &pid)) return 1;
    HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, pid);
    const BOOL ended = process && TerminateProcess(process, 1);
    if (process) CloseHandle(process);
    return ended ? 0 : 1;
  }
  if (command == "gone-process") {
    const DWORD start = GetTickCount();
    while (ProcessOf(caption)) {
      if (GetTickCount() - start >= ms(3)) return 1;
      Sleep(50);
    }
    return 0;
  }
  if (command == "console-text") return ConsoleText(caption, ms(3));
  if (command == "console-point") {
    const DWORD pid = ProcessOf(caption);
    return pid ? ConsolePoint(pid) : 1;
  }
  std::fputs("probe: unknown command\n", stderr);
  return 2;
}
