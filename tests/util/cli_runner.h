#pragma once
// Runs the built halvor-cli (HALVOR_CLI_BINARY, or the command that
// HALVOR_CLI_UNDER_TEST names) as a script would and captures its exit code,
// stdout and stderr.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "util/temp_file.h"
#include "util/text.h"

namespace halvor::test {

// The program under test: the halvor-cli built beside these tests, or the
// command HALVOR_CLI_UNDER_TEST names, one word that takes halvor-cli's
// arguments (a script that runs the Windows build under wine), so the same
// tests hold the other build to the same promises.
inline const std::string& CliBinary() {
  static const std::string binary = [] {
    const char* other = std::getenv("HALVOR_CLI_UNDER_TEST");
    return std::string(other != nullptr && *other != '\0' ? other : HALVOR_CLI_BINARY);
  }();
  return binary;
}

// A path as one word of the command line RunCli hands to the shell.
inline std::string Quoted(const std::string& path) {
  std::string word = "'";
  for (char c : path) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return word + "'";
}

// `prefix` goes before the program, e.g. "timeout 60 " for a deadline, or
// "cat FILE | " with an empty `input` to pipe a file in; `binary` is the
// built halvor-cli unless a test runs a copy of it; `input` redirects its
// standard input.
inline CliRun RunCli(const std::string& args, const std::string& prefix = "",
                     const std::string& binary = CliBinary(),
                     const std::string& input = "</dev/null") {
  const std::string out = WriteFile("", "cli.out"), err = WriteFile("", "cli.err");
  const std::string cmd =
      prefix + "'" + binary + "' " + args + " >'" + out + "' 2>'" + err + "' " + input;
  const int status = std::system(cmd.c_str());
  EXPECT_TRUE(WIFEXITED(status)) << cmd;
  return {WEXITSTATUS(status), ReadFile(out), ReadFile(err)};
}

// A halvor-cli started in the background, for tests that send it signals.
// `input` redirects its standard input. It runs in a process group of its
// own, and a signal goes to the whole group, as a terminal's Ctrl-C and a
// job runner's cancel do: under wine the program is a process of its own
// beside the one started here, and only the group reaches both.
class CCliProcess {
 public:
  explicit CCliProcess(const std::string& args, const std::string& input = "</dev/null")
      : out_(WriteFile("", "cli-bg-" + std::to_string(serial_++) + ".out")),
        err_(WriteFile("", "cli-bg-" + std::to_string(serial_++) + ".err")) {
    const std::string cmd =
        "exec '" + CliBinary() + "' " + args + " >'" + out_ + "' 2>'" + err_ + "' " + input;
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);
      execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    if (pid_ > 0) setpgid(pid_, pid_);  // either side may be first
  }
  ~CCliProcess() {
    if (pid_ > 0 && !waited_) {
      kill(-pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  // Waits (up to `limit`) until its stdout or stderr holds `text`.
  bool WaitFor(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < give_up) {
      if (ReadFile(out_).find(text) != std::string::npos ||
          ReadFile(err_).find(text) != std::string::npos)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  void Signal(int signal) { kill(-pid_, signal); }
  // Waits (up to `limit`) until it catches `signal` rather than dying of it,
  // for a signal that must come while it waits for something it prints
  // nothing about: by the process's caught-signal mask where the system
  // shows it (/proc), else a moment.
  bool WaitUntilCatching(int signal, std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    const std::string status = "/proc/" + std::to_string(pid_) + "/status";
    while (std::chrono::steady_clock::now() < give_up) {
      const std::string text = ReadFile(status);
      const size_t at = text.find("SigCgt:");
      if (text.empty() || at == std::string::npos) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        return true;
      }
      const unsigned long long mask = std::stoull(text.substr(at + 7), nullptr, 16);
      if ((mask >> (signal - 1)) & 1) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // What it has written to stdout so far.
  std::string Out() const { return ReadFile(out_); }
  // Waits for it to end (up to `limit`, then kills it and fails).
  CliRun Wait(std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > give_up) {
        kill(-pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        ADD_FAILURE() << "halvor-cli did not end in time";
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    waited_ = true;
    EXPECT_TRUE(WIFEXITED(status)) << "status " << status;
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(out_), ReadFile(err_)};
  }

 private:
  static inline int serial_ = 0;
  std::string out_, err_;
  pid_t pid_ = -1;
  bool waited_ = false;
};

}  // namespace halvor::test
