#include "hex/record_reader.h"

#include <algorithm>

#include "hex/hex_text.h"

namespace halvor {

namespace {

// The byte that each pair of characters gives, indexed by the first plus 256
// times the second: one lookup a pair instead of a chain of tests for each
// character. The digits run from the pair's first character to the first
// non-digit, so "5\n" is 5; a pair that opens with a non-digit has no digits
// at all and is 0, as a C hex scan of it would give.
struct PairTable {
  uint8_t value[256 * 256];
};

constexpr PairTable MakePairTable() {
  PairTable t{};
  for (int first = 0; first < 256; ++first) {
    for (int second = 0; second < 256; ++second) {
      const int high = HexDigitValue(first);
      const int low = HexDigitValue(second);
      const int value = high < 0 ? 0 : low < 0 ? high : high * 16 + low;
      t.value[first | second << 8] = static_cast<uint8_t>(value);
    }
  }
  return t;
}

constexpr PairTable kPairs = MakePairTable();

inline uint8_t PairValue(char first, char second) {
  return kPairs.value[static_cast<uint8_t>(first) | static_cast<uint8_t>(second) << 8];
}

}  // namespace

size_t CRecordReader::ParsePairs(std::string_view digits, bool line_break, uint8_t* destination,
                                 size_t capacity) {
  const size_t whole = std::min(digits.size() / 2, capacity);
  const char* p = digits.data();
  for (size_t i = 0; i < whole; ++i) destination[i] = PairValue(p[2 * i], p[2 * i + 1]);
  size_t count = whole;
  if (line_break && digits.size() % 2 != 0 && whole == digits.size() / 2 && count < capacity) {
    destination[count++] = PairValue(digits.back(), '\n');
  }
  return count;
}

bool CRecordReader::Read(uint8_t* destination, uint16_t maximum, uint16_t* count) {
  const size_t limit = std::min<size_t>(maximum, kLineMax);
  size_t nul = 0;
  std::string_view line = text_.ReadLineInPlace(limit, &nul);
  if (line.empty() || line[0] != ':') return false;
  // A NUL ends the text of the line for parsing, as in C.
  if (nul != std::string_view::npos) line = line.substr(0, nul);
  // Trailing blanks belong to no record. The line break stays, so a last odd
  // digit still pairs with it.
  const bool line_break = line.back() == '\n';
  if (line_break) line.remove_suffix(1);
  while (line.size() > 1 && IsTrailingBlank(line.back())) line.remove_suffix(1);
  // Room the caller promised: every pair of the line after ':' plus one.
  const size_t capacity = (limit - 1) / 2 + 1;
  *count = static_cast<uint16_t>(ParsePairs(line.substr(1), line_break, destination, capacity));
  return true;
}

}  // namespace halvor
