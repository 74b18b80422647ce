#pragma once
#include <cstddef>
#include <string_view>

namespace halvor {

// Reads lines from a file's text with fgets' limits. The text comes from a
// snapshot (hex_snapshot.h), which has already applied the text-mode rules of
// the platform the hex files come from (CR LF as LF, a lone CR kept, nothing
// from the first 0x1A on), so a read is a search for the next LF and a copy.
// A NUL byte is kept in the line (parsing stops at it).
class CTextReader {
 public:
  CTextReader() = default;
  explicit CTextReader(std::string_view text) : text_(text) {}

  // Reads `text` from its start from now on.
  void Reset(std::string_view text);
  // True once a read has met the end of the text (as feof).
  bool AtEnd() const { return at_end_; }
  // Back to the start; clears the end state.
  void Rewind();
  // Past the last line, as after a read that met the end.
  void ToEnd();
  // Reads up to maximum - 1 characters or through the next LF into `buffer`
  // and NUL-terminates it. Returns the characters read; 0 when nothing could
  // be read (end of text, or maximum < 2).
  size_t ReadLine(char* buffer, size_t maximum);
  // The same read without the copy: the line, as ReadLine would store it
  // before its NUL, in place in the text; empty when nothing could be read.
  // `*first_nul`, when asked for, gets the index of the line's first NUL
  // byte, or npos.
  std::string_view ReadLineInPlace(size_t maximum, size_t* first_nul = nullptr);

 private:
  std::string_view text_;
  size_t position_ = 0;
  bool at_end_ = false;
};

}  // namespace halvor
