// The result names a script meets, and where they are told: every name a
// run's JSON result or audit record can carry is listed, with its meaning,
// in the command line's reference (which the manual page is made from).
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

TEST(RunResults, EveryNameIsDocumented) {
  const std::string reference = Source("docs/cli.md");
  ASSERT_FALSE(reference.empty());
  std::set<std::string> names;
  for (int r = 0; r <= static_cast<int>(RunResult::Refused); ++r) {
    for (RunGoal goal :
         {RunGoal::Program, RunGoal::Verify, RunGoal::Version, RunGoal::Erase, RunGoal::Start}) {
      names.insert(ResultName(static_cast<RunResult>(r), goal));
    }
  }
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    // A row of the table of results.
    EXPECT_NE(reference.find("| `" + name + "` |"), std::string::npos);
  }
}

}  // namespace
}  // namespace halvor::cli
