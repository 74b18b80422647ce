#include "hex/text_reader.h"

#include <algorithm>
#include <cstring>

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
  buffer[0] = '\0';
  if (at_end_) return 0;
  const size_t room = maximum - 1;
  const size_t remaining = text_.size() - position_;
  const char* from = text_.data() + position_;
  size_t count = std::min(room, remaining);
  const void* lf = count > 0 ? std::memchr(from, '\n', count) : nullptr;
  if (lf != nullptr) {
    count = static_cast<size_t>(static_cast<const char*>(lf) - from) + 1;
  } else if (count < room) {
    // As fgets: only a read that asks for a character past the last one
    // meets the end; a read that fills the buffer exactly does not.
    at_end_ = true;
  }
  if (count > 0) std::memcpy(buffer, from, count);
  buffer[count] = '\0';
  position_ += count;
  return count;
}

}  // namespace halvor
