/*
 * Builds Intel HEX text for tests. HexLine packs the byte count, big-endian address, type and
 * data, then appends a checksum. Linear and EndOfFile give the type 04 and end records, and Lines
 * joins lines.
 */
#pragma once
// Intel HEX lines and files for tests.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace halvor::test {

// ":LLAAAATT<data>CC" for the given fields, checksum computed.
inline std::string HexLine(uint8_t type, uint16_t address, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> bytes = {static_cast<uint8_t>(data.size()),
                                static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address),
                                type};
  bytes.insert(bytes.end(), data.begin(), data.end());
  uint8_t sum = 0;
  for (uint8_t b : bytes) sum = static_cast<uint8_t>(sum + b);
  // Negated sum: all bytes then add to zero mod 256, e.g. a sum of 0x06 gives 0xFA.
  bytes.push_back(static_cast<uint8_t>(-sum));
  std::string s = ":";
  char buf[3];
  for (uint8_t b : bytes) {
    std::snprintf(buf, sizeof buf, "%02X", b);
    s += buf;
  }
  return s;
}

inline std::string Linear(uint16_t upper) {
  // Linear(0x0800) yields ":020000040800F2", the upper 16 bits for the addresses that follow.
  return HexLine(0x04, 0, {static_cast<uint8_t>(upper >> 8), static_cast<uint8_t>(upper)});
}

inline std::string EndOfFile() { return ":00000001FF"; }

inline std::string Lines(const std::vector<std::string>& lines, const char* eol = "\n") {
  std::string s;
  // Each line, the last one too, ends with eol, so a test can choose "\r\n".
  for (const auto& l : lines) s += l + eol;
  return s;
}

}  // namespace halvor::test
