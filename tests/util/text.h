#pragma once
// Looking at what a run printed.
#include <string>

namespace halvor::test {

// The last line of `text`, without its line break.
inline std::string LastLine(const std::string& text) {
  std::string t = text;
  while (!t.empty() && t.back() == '\n') t.pop_back();
  const size_t nl = t.rfind('\n');
  return nl == std::string::npos ? t : t.substr(nl + 1);
}

}  // namespace halvor::test
