#pragma once
// Prints byte sequences as hex when an expectation fails.
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace halvor::test {

using Bytes = std::vector<uint8_t>;

inline std::string Hex(const Bytes& b) {
  std::string s;
  char buf[4];
  for (size_t i = 0; i < b.size(); ++i) {
    std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", b[i]);
    s += buf;
  }
  return s;
}

inline Bytes Of(const uint8_t* p, size_t n) { return Bytes(p, p + n); }

}  // namespace halvor::test

// Lets GoogleTest print Bytes as hex in failure messages; of a long sequence
// (a flash image) only its start and its size, not megabytes of it.
namespace std {
inline void PrintTo(const vector<uint8_t>& b, ostream* os) {
  constexpr size_t kShown = 64;
  if (b.size() <= kShown) {
    *os << "[" << halvor::test::Hex(b) << "]";
    return;
  }
  *os << "[" << halvor::test::Hex(vector<uint8_t>(b.begin(), b.begin() + kShown)) << " \u2026] ("
      << b.size() << " bytes)";
}
}  // namespace std
