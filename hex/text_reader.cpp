#include "hex/text_reader.h"

#include <algorithm>
#include <cstring>

#include "hex/byte_scan.h"

namespace halvor {

void CTextReader::Reset(std::string_view text) {
  text_ = text;
  Rewind();
}

void CTextReader::Rewind() {
  position_ = 0;
  at_end_ = false;
}

void CTextReader::ToEnd() {
  position_ = text_.size();
  at_end_ = true;
}

size_t CTextReader::ReadLine(char* buffer, size_t maximum) {
  if (maximum == 0) return 0;
  const std::string_view line = ReadLineInPlace(maximum);
  if (!line.empty()) std::memcpy(buffer, line.data(), line.size());
  buffer[line.size()] = '\0';
  return line.size();
}

std::string_view CTextReader::ReadLineInPlace(size_t maximum, size_t* first_nul) {
  if (first_nul != nullptr) *first_nul = std::string_view::npos;
  if (maximum == 0 || at_end_) return {};
  const size_t room = maximum - 1;
  const size_t remaining = text_.size() - position_;
  const char* from = text_.data() + position_;
  size_t count = std::min(room, remaining);
  // The line break and a NUL are looked for in one pass; a NUL is rare, and
  // only then does the break take a search of its own.
  size_t lf = FindEither(from, count, '\n', '\0');
  if (lf < count && from[lf] == '\0') {
    if (first_nul != nullptr) *first_nul = lf;
    lf += FindByte(from + lf, count - lf, '\n');
  }
  if (lf < count) {
    count = lf + 1;
  } else if (count < room) {
    // As fgets: only a read that asks for a character past the last one
    // meets the end; a read that fills the buffer exactly does not.
    at_end_ = true;
  }
  position_ += count;
  return {from, count};
}

}  // namespace halvor
