#pragma once
// The JSON lines of a --json stream or an audit file.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "util/text.h"

namespace halvor::test {

// Each line of `text` as a JSON object; a line that is not one fails the
// test (such a stream carries nothing else) and is left out.
inline std::vector<nlohmann::json> JsonLines(const std::string& text) {
  std::vector<nlohmann::json> lines;
  for (const std::string& line : SplitLines(text)) {
    nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
    EXPECT_TRUE(j.is_object()) << "not a JSON object: " << line;
    if (j.is_object()) lines.push_back(std::move(j));
  }
  return lines;
}

}  // namespace halvor::test
