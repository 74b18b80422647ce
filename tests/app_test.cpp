// The halvor program's arguments: anything but --simulate is refused before
// any window opens.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

namespace {

using ::testing::HasSubstr;

struct Outcome {
  int status;
  std::string err;
};

Outcome RunHalvor(const std::string& args) {
  std::string command = std::string(HALVOR_APP_PATH) + " " + args + " 2>&1 >/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  std::string err;
  std::array<char, 256> buffer;
  while (pipe && fgets(buffer.data(), buffer.size(), pipe)) err += buffer.data();
  int status = pipe ? pclose(pipe) : -1;
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, err};
}

TEST(App, UnknownArgumentIsOneLineOnStderrAndExit2) {
  for (const char* args : {"--bogus", "--simulate extra", "-h"}) {
    Outcome run = RunHalvor(args);
    EXPECT_EQ(run.status, 2) << args;
    ASSERT_FALSE(run.err.empty()) << args;
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    EXPECT_THAT(run.err, HasSubstr("usage: halvor [--simulate]"));
  }
}

}  // namespace
