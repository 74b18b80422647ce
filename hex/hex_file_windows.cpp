#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "hex/hex_file_os.h"

namespace halvor::file_os {

namespace {

HANDLE AsHandle(NativeHandle handle) {
  // Standard input is the same number on every platform here; on Windows it
  // is whatever handle the process was given for it.
  if (handle == kStandardInput) return GetStdHandle(STD_INPUT_HANDLE);
  return reinterpret_cast<HANDLE>(handle);
}

// The nearest errno for what Windows said, for the one line that tells a
// user why the file cannot be read.
int ErrnoOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    // A name Windows cannot hold (a line break, '?', '<' in it) names no
    // file there: missing, not "not a regular file", which EINVAL tells.
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EACCES;
    case ERROR_DIRECTORY:
      return EINVAL;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    default:
      return EIO;
  }
}

int64_t LastErrorAsErrno() {
  errno = ErrnoOf(GetLastError());
  return -1;
}

// Paths come in UTF-8 (the command line's arguments are converted to it);
// Windows' own encoding is UTF-16, so a file named in Greek or Japanese
// opens whatever the console's code page.
bool Wide(const std::string& path, std::wstring* wide) {
  if (path.empty()) {
    errno = ENOENT;
    return false;
  }
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(),
                                    static_cast<int>(path.size()), nullptr, 0);
  if (n <= 0) {
    errno = EINVAL;
    return false;
  }
  wide->assign(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), static_cast<int>(path.size()),
                      wide->data(), n);
  if (wide->find(L'\0') != std::wstring::npos) {
    errno = EINVAL;
    return false;
  }
  return true;
}

// The device namespace (\\.\pipe\name, \\.\COM1, \\.\PhysicalDrive0) names
// no file at all: refused before anything is opened, as a device is on
// Linux. Reserved names such as CON or NUL open as character devices and
// are refused by their type below.
bool NamesDevice(const std::wstring& path) {
  if (path.size() < 4) return false;
  const auto slash = [](wchar_t c) { return c == L'\\' || c == L'/'; };
  return slash(path[0]) && slash(path[1]) && path[2] == L'.' && slash(path[3]);
}

int64_t Nanoseconds(const FILETIME& t) {
  const uint64_t ticks = (uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime;
  return static_cast<int64_t>(ticks) * 100;
}

int64_t Nanoseconds(const LARGE_INTEGER& t) { return t.QuadPart * 100; }

}  // namespace

NativeHandle OpenRegular(const std::string& path) {
  std::wstring wide;
  if (!Wide(path, &wide)) return kNoHandle;
  if (NamesDevice(wide)) {
    errno = EINVAL;
    return kNoHandle;
  }
  // A look at the name first, so that a folder is told as one; the handle's
  // own type below is what decides, as the name may change between the two.
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    errno = EISDIR;
    return kNoHandle;
  }
  // Others may go on reading, writing, renaming or deleting it: the rule
  // for a file rewritten while it is read notices what they did.
  const HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    LastErrorAsErrno();
    return kNoHandle;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    const int reason = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EISDIR : EINVAL;
    CloseHandle(handle);
    errno = reason;
    return kNoHandle;
  }
  return reinterpret_cast<NativeHandle>(handle);
}

void Close(NativeHandle handle) {
  if (handle != kNoHandle && handle != kStandardInput) CloseHandle(AsHandle(handle));
}

bool Stat(NativeHandle handle, FileState* state) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(AsHandle(handle), &info)) {
    LastErrorAsErrno();
    return false;
  }
  state->size = (uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  state->modified_ns = Nanoseconds(info.ftLastWriteTime);
  // The change time covers times set back by a copy that keeps them.
  FILE_BASIC_INFO basic{};
  state->changed_ns =
      GetFileInformationByHandleEx(AsHandle(handle), FileBasicInfo, &basic, sizeof basic)
          ? std::max(Nanoseconds(basic.ChangeTime), state->modified_ns)
          : state->modified_ns;
  state->volume = info.dwVolumeSerialNumber;
  state->index = (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  return true;
}

int64_t ReadAt(NativeHandle handle, void* destination, size_t size, uint64_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  const auto asked = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
  DWORD got = 0;
  if (!ReadFile(AsHandle(handle), destination, asked, &got, &at)) {
    if (GetLastError() == ERROR_HANDLE_EOF) return 0;
    return LastErrorAsErrno();
  }
  return got;
}

// Windows tells who holds a file open for writing only to a handle that
// shares it with readers alone, and while that handle is open every other
// open for writing fails: a build tool's at that moment would.
Writers WritersOf(NativeHandle) { return Writers::Unknown; }

// Windows stamps files from the system time, which moves once a timer tick;
// under wine the stamps are the host's, whose clock may lag this one by a
// tick of its own (20 ms at most).
const int64_t kStampLagNs = 20'000'000;

int64_t FileClockNowNs() {
  FILETIME now{};
  GetSystemTimePreciseAsFileTime(&now);
  return Nanoseconds(now);
}

// A build tool's rename over the loaded file must not fail because of it.
bool KeepOpenBetweenReads() { return false; }

NativeHandle Duplicate(NativeHandle handle) {
  HANDLE own = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), AsHandle(handle), GetCurrentProcess(), &own, 0, FALSE,
                       DUPLICATE_SAME_ACCESS)) {
    LastErrorAsErrno();
    return kNoHandle;
  }
  return reinterpret_cast<NativeHandle>(own);
}

bool KindOf(NativeHandle handle, HandleKind* kind) {
  const HANDLE h = AsHandle(handle);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return false;
  }
  const DWORD type = GetFileType(h);
  if (type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) {
    LastErrorAsErrno();
    return false;
  }
  DWORD mode = 0;
  BY_HANDLE_FILE_INFORMATION info{};
  if (type == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info) &&
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    *kind = HandleKind::Regular;
  } else if (type == FILE_TYPE_CHAR && GetConsoleMode(h, &mode)) {
    *kind = HandleKind::Terminal;
  } else {
    *kind = HandleKind::Stream;
  }
  return true;
}

int64_t ReadNext(NativeHandle handle, void* destination, size_t size) {
  const auto asked = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
  DWORD got = 0;
  if (!ReadFile(AsHandle(handle), destination, asked, &got, nullptr)) {
    // A pipe whose writer closed its end has ended.
    const DWORD error = GetLastError();
    if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return 0;
    errno = ErrnoOf(error);
    return -1;
  }
  return got;
}

}  // namespace halvor::file_os
