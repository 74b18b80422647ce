#include "cli/wide_text.h"

#include <cstdint>
#include <cstring>

namespace halvor::cli {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

// How many bytes a sequence that starts with `lead` has; 0 for a byte that
// starts none.
size_t SequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

}  // namespace

std::u16string Utf16FromUtf8(std::string_view bytes, size_t* rest) {
  std::u16string text;
  text.reserve(bytes.size());
  if (rest != nullptr) *rest = 0;
  for (size_t i = 0; i < bytes.size();) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    const size_t length = SequenceLength(lead);
    if (length == 1) {
      text += static_cast<char16_t>(lead);
      ++i;
      continue;
    }
    if (length == 0) {
      text += kReplacement;
      ++i;
      continue;
    }
    uint32_t code = lead & (0xFF >> (length + 1));
    size_t got = 1;
    for (; got < length && i + got < bytes.size(); ++got) {
      const auto next = static_cast<unsigned char>(bytes[i + got]);
      if ((next & 0xC0) != 0x80) break;
      code = code << 6 | (next & 0x3F);
    }
    if (got < length && i + got == bytes.size() && rest != nullptr) {
      *rest = got;  // the rest of it comes with the next piece
      break;
    }
    // Too long a form, a surrogate or beyond the last code point: as
    // invalid as a byte that starts nothing. Only its first byte is replaced;
    // the rest are read again on their own.
    const bool valid = got == length && !(length == 3 && code < 0x800) &&
                       !(length == 4 && (code < 0x10000 || code > 0x10FFFF)) &&
                       !(code >= 0xD800 && code <= 0xDFFF);
    if (!valid) {
      text += kReplacement;
      ++i;
      continue;
    }
    if (code >= 0x10000) {
      code -= 0x10000;
      text += static_cast<char16_t>(0xD800 + (code >> 10));
      text += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
    } else {
      text += static_cast<char16_t>(code);
    }
    i += length;
  }
  return text;
}

CWideTextBuf::~CWideTextBuf() { Hand(true); }

CWideTextBuf::int_type CWideTextBuf::overflow(int_type ch) {
  Hand(false);
  if (!traits_type::eq_int_type(ch, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(ch);
    pbump(1);
  }
  return traits_type::not_eof(ch);
}

int CWideTextBuf::sync() {
  Hand(false);
  return 0;
}

void CWideTextBuf::Hand(bool last) {
  const size_t filled = static_cast<size_t>(pptr() - pbase());
  size_t rest = 0;
  const std::u16string text =
      Utf16FromUtf8(std::string_view(pbase(), filled), last ? nullptr : &rest);
  if (!text.empty()) write_(text);
  // An unfinished character moves to the front, to be completed.
  std::memmove(buffer_, pbase() + filled - rest, rest);
  setp(buffer_, buffer_ + kSize);
  pbump(static_cast<int>(rest));
}

}  // namespace halvor::cli
