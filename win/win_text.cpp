/*
 * Converts text between UTF-8 and UTF-16 with the Windows conversion calls, and returns the
 * process arguments as UTF-8. Each conversion first asks for the needed length, then sizes the
 * string and converts into it.
 */
#include "win/win_text.h"

#include <windows.h>
// clang-format off
#include <shellapi.h>
// clang-format on

namespace halvor::win {

std::wstring Wide(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  if (n <= 0) return {};
  // The length excludes any terminator, because the input size is passed explicitly rather than as
  // -1.
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
  return wide;
}

std::string Utf8(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr,
                                    0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string utf8(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), n,
                      nullptr, nullptr);
  return utf8;
}

std::string Utf8(const wchar_t* wide) { return wide ? Utf8(std::wstring(wide)) : std::string(); }

std::vector<std::string> Utf8Arguments() {
  std::vector<std::string> args;
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (argv == nullptr) return args;
  // Starting at 1 skips the program's own name.
  for (int i = 1; i < count; ++i) args.push_back(Utf8(argv[i]));
  // The array from CommandLineToArgvW is one allocation, freed here with LocalFree.
  LocalFree(argv);
  return args;
}

}  // namespace halvor::win
