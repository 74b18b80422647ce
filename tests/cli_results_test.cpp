// The result names a script meets, and where they are told: every name a
// run's JSON result or audit record can carry is listed, with its meaning,
// in the README and the manual page.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "cli/device_run.h"

namespace halvor::cli {
namespace {

std::string Source(const std::string& path) {
  std::ifstream in(std::string(HALVOR_SOURCE_DIR) + "/" + path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The manual page's source writes a '-' in a word as "\-".
std::string ManWord(const std::string& word) {
  std::string out;
  for (char c : word) out += c == '-' ? std::string("\\-") : std::string(1, c);
  return out;
}

TEST(RunResults, EveryNameIsDocumented) {
  const std::string readme = Source("README.md");
  const std::string man = Source("packaging/man/halvor-cli.1.in");
  ASSERT_FALSE(readme.empty());
  ASSERT_FALSE(man.empty());
  std::set<std::string> names;
  for (int r = 0; r <= static_cast<int>(RunResult::Refused); ++r) {
    for (RunGoal goal :
         {RunGoal::Program, RunGoal::Verify, RunGoal::Version, RunGoal::Erase, RunGoal::Start}) {
      names.insert(ResultName(static_cast<RunResult>(r), goal));
    }
  }
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    EXPECT_NE(readme.find("`" + name + "`"), std::string::npos);
    EXPECT_NE(man.find(".B " + ManWord(name)), std::string::npos);
  }
}

}  // namespace
}  // namespace halvor::cli
