#include "cli/printable.h"

#include <cstdio>

#include "cli/platform.h"
#include "common/shell_quote.h"

namespace halvor::cli {

std::string Printable(std::string_view text) {
  // Where it separates folders, a backslash is the path as typed: doubling
  // it would print C:\\fw\\app.hex for C:\fw\app.hex.
  static const bool keepBackslash = platform::BackslashSeparatesPaths();
  std::string out;
  out.reserve(text.size());
  auto hex = [&out](unsigned char c) {
    char buf[5];
    std::snprintf(buf, sizeof buf, "\\x%02X", c);
    out += buf;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\\':
        out += keepBackslash ? "\\" : "\\\\";
        continue;
      default:
        break;
    }
    if (c < 0x20 || c == 0x7F) {
      hex(c);
    } else if (c == 0xC2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // U+0080..U+009F: terminals take some of them as controls too.
      hex(c);
      hex(static_cast<unsigned char>(text[++i]));
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string PastablePath(std::string_view path) {
  static const bool windows = platform::BackslashSeparatesPaths();
  return windows ? CommandPromptQuoted(path) : ShellQuoted(path);
}

}  // namespace halvor::cli
