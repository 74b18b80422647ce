#pragma once
// Runs the built halvor-cli (HALVOR_CLI_BINARY) as a script would and
// captures its exit code, stdout and stderr.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace halvor::test {

struct CliRun {
  int code;
  std::string out, err;
};

inline std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// `binary` is the built halvor-cli unless a test runs a copy of it.
inline CliRun RunCli(const std::string& args, const std::string& binary = HALVOR_CLI_BINARY) {
  // Files of this process alone: test programs may run side by side.
  const std::string base = ::testing::TempDir() + "halvor_cli_" + std::to_string(getpid());
  const std::string out = base + ".out", err = base + ".err";
  const std::string cmd = "'" + binary + "' " + args + " >'" + out + "' 2>'" + err + "' </dev/null";
  const int status = std::system(cmd.c_str());
  EXPECT_TRUE(WIFEXITED(status)) << cmd;
  return {WEXITSTATUS(status), Slurp(out), Slurp(err)};
}

}  // namespace halvor::test
