#pragma once
// Looking at what a run printed.
#include <sstream>
#include <string>
#include <vector>

namespace halvor::test {

// How a run of a command ended: its exit code, stdout and stderr.
struct CliRun {
  int code;
  std::string out, err;
};

// The lines of `text`, each without its line break.
inline std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The last line of `text`, without its line break.
inline std::string LastLine(const std::string& text) {
  std::string t = text;
  while (!t.empty() && t.back() == '\n') t.pop_back();
  const size_t nl = t.rfind('\n');
  return nl == std::string::npos ? t : t.substr(nl + 1);
}

}  // namespace halvor::test
