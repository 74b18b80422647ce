#pragma once
// Scratch files and an independent checksum for the hex tests.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace halvor::test {

// Writes `content` byte for byte to a file of its own for this test and
// returns its path. Tests run in parallel processes, hence pid and test name.
inline std::string WriteFile(const std::string& content, const std::string& suffix = ".hex") {
  static int serial = 0;
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info ? std::string(info->test_suite_name()) + "_" + info->name() : "hex";
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  const std::string path = ::testing::TempDir() + "halvor_" + std::to_string(getpid()) + "_" +
                           name + "_" + std::to_string(serial++) + suffix;
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

// CRC-16/XMODEM a bit at a time, written from the definition rather than
// taken from the program.
inline uint16_t ReferenceCrc(const std::vector<uint8_t>& bytes) {
  uint16_t crc = 0;
  for (uint8_t b : bytes) {
    crc ^= static_cast<uint16_t>(b << 8);
    for (int i = 0; i < 8; ++i) {
      crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
  }
  return crc;
}

}  // namespace halvor::test
