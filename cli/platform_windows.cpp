#include <windows.h>
// clang-format off
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
// clang-format on

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli/platform.h"
#include "cli/wide_text.h"

namespace halvor::cli::platform {

std::wstring Wide(const std::string& text) {
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) {
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  }
  return wide;
}

namespace {

std::string Utf8(const wchar_t* text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return "";
  std::string narrow(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, narrow.data(), n, nullptr, nullptr);
  narrow.pop_back();  // the terminating NUL
  return narrow;
}

// The system's words for an error, on one line.
std::string ErrorText(DWORD error) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string said = n > 0 ? Utf8(text) : "";
  if (text != nullptr) LocalFree(text);
  while (!said.empty() && (said.back() == '\n' || said.back() == '\r' || said.back() == '.')) {
    said.pop_back();
  }
  return said.empty() ? "error " + std::to_string(error) : said;
}

// Device names and pipes are no files to write to: \\.\pipe\name, \\.\COM1.
bool NamesDevice(const std::wstring& path) {
  const auto slash = [](wchar_t c) { return c == L'\\' || c == L'/'; };
  return path.size() >= 4 && slash(path[0]) && slash(path[1]) && path[2] == L'.' && slash(path[3]);
}

HANDLE OpenForWriting(const std::string& file, DWORD access, std::string* why) {
  const std::wstring wide = Wide(file);
  if (wide.empty() || NamesDevice(wide)) {
    *why = "not a file";
    return INVALID_HANDLE_VALUE;
  }
  const HANDLE handle =
      CreateFileW(wide.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    *why = ErrorText(GetLastError());
    return INVALID_HANDLE_VALUE;
  }
  // CON, NUL and the like open as character devices: refused, as a device
  // is on Linux.
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    CloseHandle(handle);
    *why = "not a file";
    return INVALID_HANDLE_VALUE;
  }
  return handle;
}

}  // namespace

void PrepareProcess(int* argc, char*** argv) {
  // The arguments as Windows keeps them, in UTF-16, rather than the
  // narrow ones in the system's code page, which cannot hold every name.
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide != nullptr) {
    static std::vector<std::string> arguments;
    static std::vector<char*> pointers;
    for (int i = 0; i < count; ++i) arguments.push_back(Utf8(wide[i]));
    LocalFree(wide);
    for (std::string& argument : arguments) pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    *argc = count;
    *argv = pointers.data();
  }
  // A standard stream the process was started without (closed, or none at
  // all) gets NUL, so that the next file the C runtime opens cannot take its
  // number and have log lines written into it.
  const DWORD ids[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (int fd = 0; fd <= 2; ++fd) {
    const HANDLE h = GetStdHandle(ids[fd]);
    // A handle that is none (wine gives one for a closed descriptor) is no
    // stream either: a write of nothing tells, without writing. A stream
    // that fails writes for another reason (a full disk) stays, to be said.
    DWORD none = 0;
    const bool usable =
        h != nullptr && h != INVALID_HANDLE_VALUE &&
        (fd == 0 || WriteFile(h, "", 0, &none, nullptr) || GetLastError() != ERROR_INVALID_HANDLE);
    if (usable) continue;
    const int null = _open("NUL", fd == 0 ? _O_RDONLY : _O_WRONLY);
    if (null < 0) continue;
    if (null != fd) {
      _dup2(null, fd);
      _close(null);
    }
    SetStdHandle(ids[fd], reinterpret_cast<HANDLE>(_get_osfhandle(fd)));
  }
  // The console's code page is left as it is: what goes to a console is
  // written as UTF-16 (ConsoleBuffer), which needs none, so there is nothing
  // to set back when the program ends, however it ends.
  // The C runtime's text mode would turn each LF into CR LF.
  _setmode(0, _O_BINARY);
  _setmode(1, _O_BINARY);
  _setmode(2, _O_BINARY);
}

bool ExplainWhenStartedAlone(int argc) {
  if (argc > 1) return false;
  // The console is its own when no other program is attached to it (a
  // Command Prompt would be) and it has a window to show (wine, run from a
  // Linux terminal, gives a console without one).
  DWORD processes[2] = {};
  if (GetConsoleProcessList(processes, 2) != 1 || GetConsoleWindow() == nullptr) return false;
  const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (!GetConsoleMode(in, &mode) || !GetConsoleMode(out, &mode)) return false;
  const wchar_t* const text =
      L"halvor-cli is Halvor's command-line tool: it writes firmware into a device\r\n"
      L"through its USB HID bootloader. It is run from a Command Prompt or PowerShell\r\n"
      L"window with a command, for example:\r\n"
      L"\r\n"
      L"  halvor-cli program firmware.hex\r\n"
      L"  halvor-cli program examples\\demo.hex --simulate\r\n"
      L"  halvor-cli --help\r\n"
      L"\r\n"
      L"The window, with Connect, Load Hex File and Program, is halvor.exe in this\r\n"
      L"folder: double-click halvor.exe.\r\n"
      L"\r\n"
      L"Press any key to close this window.\r\n";
  DWORD written = 0;
  WriteConsoleW(out, text, static_cast<DWORD>(wcslen(text)), &written, nullptr);
  // The window's caption names the program rather than its path.
  SetConsoleTitleW(L"halvor-cli");
  FlushConsoleInputBuffer(in);
  for (;;) {
    INPUT_RECORD record{};
    DWORD got = 0;
    if (!ReadConsoleInputW(in, &record, 1, &got) || got == 0) break;
    if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown) break;
  }
  return true;
}

std::unique_ptr<std::streambuf> ConsoleBuffer(int fd) {
  const HANDLE h = GetStdHandle(fd == 2 ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (fd < 1 || fd > 2 || h == nullptr || h == INVALID_HANDLE_VALUE || !GetConsoleMode(h, &mode)) {
    return nullptr;
  }
  return std::make_unique<CWideTextBuf>([h](const std::u16string& text) {
    for (size_t done = 0; done < text.size();) {
      DWORD written = 0;
      const auto n = static_cast<DWORD>(std::min<size_t>(text.size() - done, 8192));
      if (!WriteConsoleW(h, reinterpret_cast<const wchar_t*>(text.data()) + done, n, &written,
                         nullptr) ||
          written == 0) {
        return;  // a console that takes nothing more: the rest is dropped
      }
      done += written;
    }
  });
}

void LookAtStandardError(bool* terminal, int* width) {
  const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  *terminal = err != nullptr && err != INVALID_HANDLE_VALUE && GetConsoleMode(err, &mode);
  if (!*terminal) return;
  // The progress bar redraws its line with escape sequences, which a
  // console understands once asked to; where it cannot be asked (an old
  // console), the bar is left out and the log lines stay plain.
  if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) == 0 &&
      !SetConsoleMode(err, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) {
    *terminal = false;
    return;
  }
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (GetConsoleScreenBufferInfo(err, &info)) {
    const int columns = info.srWindow.Right - info.srWindow.Left + 1;
    if (columns > 0) *width = columns;
  }
}

bool IsTerminal(int fd) { return _isatty(fd) != 0; }

int ReadByteWithin(int fd, int milliseconds, char* c) {
  const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (h == INVALID_HANDLE_VALUE) return -1;
  switch (GetFileType(h)) {
    case FILE_TYPE_CHAR:
      // A console signals its handle when input events are waiting; the
      // read then takes the line typed (Ctrl-C ends it).
      if (WaitForSingleObject(h, static_cast<DWORD>(milliseconds)) != WAIT_OBJECT_0) return 0;
      break;
    case FILE_TYPE_PIPE: {
      DWORD available = 0;
      if (!PeekNamedPipe(h, nullptr, 0, nullptr, &available, nullptr)) return -1;
      if (available == 0) {
        Sleep(static_cast<DWORD>(milliseconds));
        return 0;
      }
      break;
    }
    default:
      break;
  }
  DWORD got = 0;
  if (!ReadFile(h, c, 1, &got, nullptr)) return -1;
  return got == 1 ? 1 : -1;
}

bool CanOpenForWriting(const std::string& file, std::string* why) {
  const HANDLE handle = OpenForWriting(file, GENERIC_WRITE, why);
  if (handle == INVALID_HANDLE_VALUE) return false;
  CloseHandle(handle);
  return true;
}

bool SameFileOnDisk(const std::string& a, const std::string& b) {
  const auto identity = [](const std::string& path, BY_HANDLE_FILE_INFORMATION* info) {
    const HANDLE handle =
        CreateFileW(Wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    const bool ok = GetFileInformationByHandle(handle, info);
    CloseHandle(handle);
    return ok;
  };
  BY_HANDLE_FILE_INFORMATION first{}, second{};
  return identity(a, &first) && identity(b, &second) &&
         first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
         first.nFileIndexHigh == second.nFileIndexHigh &&
         first.nFileIndexLow == second.nFileIndexLow;
}

bool BackslashSeparatesPaths() { return true; }

std::string HostName() {
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  return GetComputerNameW(name, &size) ? Utf8(name) : "";
}

CAppendFile::~CAppendFile() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

bool CAppendFile::Open(const std::string& path, std::string* why) {
  // Append access alone: each write goes to the end of the file as it is
  // then, whoever else appends at the same moment.
  const HANDLE handle = OpenForWriting(path, FILE_APPEND_DATA | SYNCHRONIZE, why);
  if (handle == INVALID_HANDLE_VALUE) return false;
  handle_ = reinterpret_cast<intptr_t>(handle);
  return true;
}

bool CAppendFile::Append(const std::string& line, std::string* why) {
  const HANDLE handle = reinterpret_cast<HANDLE>(handle_);
  DWORD written = 0;
  // One write for the whole line, so lines of several runs never interleave.
  if (!WriteFile(handle, line.data(), static_cast<DWORD>(line.size()), &written, nullptr)) {
    *why = ErrorText(GetLastError());
    return false;
  }
  if (written != line.size()) {
    *why = ErrorText(ERROR_DISK_FULL);
    // End the torn line so that the lines other runs append still parse.
    DWORD ended = 0;
    WriteFile(handle, "\n", 1, &ended, nullptr);
    return false;
  }
  if (!FlushFileBuffers(handle)) {
    *why = ErrorText(GetLastError());
    return false;
  }
  return true;
}

}  // namespace halvor::cli::platform
