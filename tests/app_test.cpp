// The halvor program's arguments: --version and --help are answered, anything
// but --simulate is refused, before any window opens.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

#include "common/build_config.h"

namespace {

using ::testing::HasSubstr;

struct Outcome {
  int status;
  std::string text;  // stderr, or stdout when asked for
};

Outcome RunHalvor(const std::string& args, bool stdout_only = false) {
  std::string command = std::string(HALVOR_APP_PATH) + " " + args +
                        (stdout_only ? " 2>/dev/null" : " 2>&1 >/dev/null");
  FILE* pipe = popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  std::string text;
  std::array<char, 256> buffer;
  while (pipe && fgets(buffer.data(), buffer.size(), pipe)) text += buffer.data();
  int status = pipe ? pclose(pipe) : -1;
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

TEST(App, UnknownArgumentIsOneLineOnStderrAndExit2) {
  for (const char* args : {"--bogus", "--simulate extra", "-x", "--versions"}) {
    Outcome run = RunHalvor(args);
    EXPECT_EQ(run.status, 2) << args;
    ASSERT_FALSE(run.text.empty()) << args;
    EXPECT_EQ(run.text.find('\n'), run.text.size() - 1) << run.text;
    EXPECT_THAT(run.text, HasSubstr("usage: halvor [--simulate]"));
  }
}

// Both are answered before the application object exists: no display is
// needed and no window opens.
TEST(App, VersionAndHelpNeedNoWindow) {
  Outcome run = RunHalvor("--version", true);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.text, std::string("halvor ") + halvor::kHalvorVersion + "\n");
  for (const char* args : {"--help", "-h", "--simulate --help"}) {
    run = RunHalvor(args, true);
    EXPECT_EQ(run.status, 0) << args;
    EXPECT_EQ(run.text.rfind("usage: halvor [--simulate]\n", 0), 0u) << run.text;
    EXPECT_THAT(run.text, HasSubstr("--version"));
  }
}

}  // namespace
