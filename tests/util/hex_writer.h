#pragma once
// Writes small Intel HEX files for tests.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "util/hex_line.h"

namespace halvor::test {

inline std::string Linear(uint16_t upper) {
  return HexLine(0x04, 0, {static_cast<uint8_t>(upper >> 8), static_cast<uint8_t>(upper)});
}

inline std::string EndOfFile() { return ":00000001FF"; }

// A fresh file under a temp folder of this process alone, so test programs
// running side by side never write each other's files.
inline std::string WriteFile(const std::string& name, const std::string& content) {
  auto dir = std::filesystem::temp_directory_path() / ("halvor-tests-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  auto path = dir / name;
  std::ofstream(path, std::ios::binary) << content;
  return path.string();
}

inline std::string Lines(const std::vector<std::string>& lines, const char* eol = "\n") {
  std::string s;
  for (const auto& l : lines) s += l + eol;
  return s;
}

}  // namespace halvor::test
