#pragma once
// Paths are UTF-8 strings throughout the program (its arguments are turned
// into UTF-8 first thing). A std::filesystem::path made from a plain
// std::string reads it in the system's narrow encoding instead, which on
// Windows is the ANSI code page: a name in Greek or Japanese would be
// garbled there. These go through char8_t, which means UTF-8 everywhere.
#include <filesystem>
#include <string>
#include <string_view>

namespace halvor {

inline std::filesystem::path PathFromUtf8(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

inline std::string Utf8FromPath(const std::filesystem::path& path) {
  const std::u8string utf8 = path.u8string();
  return std::string(utf8.begin(), utf8.end());
}

}  // namespace halvor
