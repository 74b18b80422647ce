#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "hex/text_reader.h"

namespace halvor {

// Line limit of a record read: a record line of up to 993 characters before
// its line break is read whole.
inline constexpr uint16_t kRecordLineMax = 995;
// Bytes that one record read can produce at that limit.
inline constexpr size_t kRecordBytesMax = (kRecordLineMax - 1) / 2 + 1;  // 497

// Hands out the records of a snapshot's text one line at a time, as the
// program batches send them.
class CRecordReader {
 public:
  explicit CRecordReader(std::string_view text = {}) : text_(text) {}

  void Reset(std::string_view text) { text_.Reset(text); }
  void Rewind() { text_.Rewind(); }
  void ToEnd() { text_.ToEnd(); }
  bool AtEnd() const { return text_.AtEnd(); }
  // Reads the next line, at most maximum - 1 characters of it (see
  // CHexSource::ReadRecord). False when nothing could be read or the line
  // does not start with ':'; otherwise true, with the number of bytes its
  // digit pairs gave (possibly 0) in `*count`.
  bool Read(uint8_t* destination, uint16_t maximum, uint16_t* count);
  // The bytes of `digits` taken two characters at a time, at most
  // `capacity`; with `line_break`, a last odd character pairs with the
  // line's LF.
  static size_t ParsePairs(std::string_view digits, bool line_break, uint8_t* destination,
                           size_t capacity);

 private:
  // The longest read, as the line buffer records were once read into.
  static constexpr size_t kLineMax = 1000;

  CTextReader text_;
};

}  // namespace halvor
