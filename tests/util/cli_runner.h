#pragma once
// Runs the built halvor-cli (HALVOR_CLI_BINARY) as a script would and
// captures its exit code, stdout and stderr.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "util/temp_file.h"

namespace halvor::test {

struct CliRun {
  int code;
  std::string out, err;
};

// `prefix` goes before the program, e.g. "timeout 60 " for a deadline;
// `binary` is the built halvor-cli unless a test runs a copy of it.
inline CliRun RunCli(const std::string& args, const std::string& prefix = "",
                     const std::string& binary = HALVOR_CLI_BINARY) {
  const std::string out = WriteFile("", "cli.out"), err = WriteFile("", "cli.err");
  const std::string cmd =
      prefix + "'" + binary + "' " + args + " >'" + out + "' 2>'" + err + "' </dev/null";
  const int status = std::system(cmd.c_str());
  EXPECT_TRUE(WIFEXITED(status)) << cmd;
  return {WEXITSTATUS(status), ReadFile(out), ReadFile(err)};
}

}  // namespace halvor::test
