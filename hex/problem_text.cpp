/*
 * Formats problem text into a std::string, cut at 255 characters, and names a single byte in
 * readable words.
 */
#include "hex/problem_text.h"

#include <cstdarg>
#include <cstdio>

namespace halvor {

std::string Printf(const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

std::string DescribeCharacter(unsigned char c) {
  switch (c) {
    case ' ':
      return "a space";
    case '\t':
      return "a tab";
    case '\r':
      return "a carriage return";
    case '\0':
      return "a NUL byte";
    default:
      // Printable ASCII other than space is quoted; control bytes and 0x7F and up are shown in
      // hex.
      if (c > ' ' && c < 0x7F) return Printf("'%c'", c);
      return Printf("byte 0x%02X", c);
  }
}

}  // namespace halvor
