// The halvor program's arguments, as the built program answers them: a
// mistake is one line on stderr and exit 2, --help and --version print and
// exit 0, all before any window opens.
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
  std::string err;  // stderr, or stdout when asked for
};

Outcome RunHalvor(const std::string& args, bool stdout_only = false) {
  std::string command = std::string(HALVOR_APP_PATH) + " " + args +
                        (stdout_only ? " 2>/dev/null" : " 2>&1 >/dev/null");
  FILE* pipe = popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  std::string err;
  std::array<char, 256> buffer;
  while (pipe && fgets(buffer.data(), buffer.size(), pipe)) err += buffer.data();
  int status = pipe ? pclose(pipe) : -1;
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, err};
}

TEST(App, UnknownArgumentIsOneLineOnStderrAndExit2) {
  for (const char* args :
       {"--bogus", "--simulate extra", "-x", "--versions", "--sim-fault silent",
        "--simulate --sim-fault bogus", "--simulate --sim-devices 0", "a.hex b.hex"}) {
    Outcome run = RunHalvor(args);
    EXPECT_EQ(run.status, 2) << args;
    ASSERT_FALSE(run.err.empty()) << args;
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    EXPECT_THAT(run.err, HasSubstr("usage: halvor [--simulate]"));
  }
}

// Answered before the application object exists: no display is needed and
// no window opens.
TEST(App, VersionAndHelpNeedNoWindow) {
  Outcome run = RunHalvor("--version", true);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, std::string("halvor ") + halvor::kHalvorVersion + "\n");
  for (const char* args : {"--help", "-h", "--simulate --help"}) {
    run = RunHalvor(args, true);
    EXPECT_EQ(run.status, 0) << args;
    EXPECT_EQ(run.err.rfind("usage: halvor [--simulate]", 0), 0u) << run.err;
    EXPECT_THAT(run.err, HasSubstr("--sim-fault KIND[=ARG]"));
    EXPECT_THAT(run.err, HasSubstr("--version"));
  }
}

}  // namespace
