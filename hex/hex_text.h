#pragma once

namespace halvor {

// How the characters of a record line read, for the record reader and the
// file check alike, so that the two never disagree about a line.

// A hexadecimal digit's value; -1 for any other character.
constexpr int HexDigitValue(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// What may follow a record's last digit pair and belongs to no record: an
// editor's trailing blank would otherwise be read as one more 0x00 byte.
constexpr bool IsTrailingBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

}  // namespace halvor
