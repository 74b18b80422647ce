// FILE given as "-": halvor-cli reads the firmware from standard input, a
// pipe or a redirected file, and says "-" wherever it names the file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "util/cli_runner.h"
#include "util/hex_writer.h"
#include "util/json_lines.h"
#include "util/temp_file.h"

namespace halvor {
namespace {

using test::CliRun;
using test::Quoted;
using test::RunCli;

// How the file reaches standard input.
enum class Feed { Pipe, Redirect };

CliRun FromStdin(const std::string& args, const std::string& file, Feed feed) {
  if (feed == Feed::Pipe) return RunCli(args, "cat " + Quoted(file) + " | ", test::CliBinary(), "");
  return RunCli(args, "", test::CliBinary(), "<" + Quoted(file));
}

// `text` with every `from` replaced by `to`.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string GoodFile() {
  return test::WriteFile(
      test::Lines({test::Linear(0x1D00), test::HexLine(0, 0, std::vector<uint8_t>(16, 0x11)),
                   test::HexLine(0, 16, {1, 2, 3, 4}), test::EndOfFile()}),
      "stdin-good.hex");
}

std::string BrokenFile() {
  return test::WriteFile(
      test::Lines({test::Linear(0x1D00), test::HexLine(0, 0, std::vector<uint8_t>(16, 0x11)),
                   "not a record", test::HexLine(0, 16, {1, 2, 3, 4}), test::EndOfFile()}),
      "stdin-broken.hex");
}

// The result line of a --json stream (null when there is none).
nlohmann::json ResultOf(const std::string& out) {
  for (const nlohmann::json& e : test::JsonLines(out)) {
    if (e["event"] == "result") return e;
  }
  return nullptr;
}

class CliStdin : public testing::TestWithParam<Feed> {};

// check and image print what they print for the named file, with "-" as
// its name: the format is found from the content, options apply.
TEST_P(CliStdin, CheckAndImageReadTheFileAsByItsName) {
  const std::string elf = std::string(HALVOR_FORMAT_FIXTURES) + "/fw32.elf";
  const std::string bin = std::string(HALVOR_FORMAT_FIXTURES) + "/fw32.bin";
  struct Case {
    std::string command;  // FILE goes after it
    std::string file;
    std::string options;
    int code;
  } cases[] = {
      {"check", GoodFile(), "", 0},
      {"check", BrokenFile(), "", 1},
      {"check --json", BrokenFile(), "", 1},
      {"check", elf, "", 0},
      {"image", GoodFile(), "", 0},
      {"image", BrokenFile(), "", 1},
      {"image", elf, "", 0},
      {"image", bin, " --base 0x9D000000", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " " + c.file + c.options);
    const CliRun named = RunCli(c.command + " " + Quoted(c.file) + c.options);
    const CliRun read = FromStdin(c.command + " -" + c.options, c.file, GetParam());
    EXPECT_EQ(named.code, c.code) << named.err;
    EXPECT_EQ(read.code, c.code) << read.err;
    EXPECT_EQ(read.out, Replaced(named.out, c.file, "-"));
    EXPECT_EQ(read.err, Replaced(named.err, c.file, "-"));
  }
  // The problem line names the file as compilers do, and the JSON as "-".
  const CliRun broken = FromStdin("check -", BrokenFile(), GetParam());
  EXPECT_EQ(broken.out.rfind("-:3: ", 0), 0u) << broken.out;
  const CliRun json = FromStdin("check --json -", BrokenFile(), GetParam());
  EXPECT_EQ(test::JsonLines(json.out).at(0)["file"], "-") << json.out;
}

// A program run ends verified; the audit record names the file "-" with the
// SHA-256 of what was read, the named file's.
TEST_P(CliStdin, ProgramRecordsTheFileAsDash) {
  const std::string file = GoodFile();
  const CliRun check = RunCli("check " + Quoted(file));
  const size_t at = check.out.find("sha256=");
  ASSERT_NE(at, std::string::npos) << check.out;
  const std::string sha256 = check.out.substr(at + 7, 64);

  const std::string audit = test::WriteFile("", "stdin-audit.jsonl");
  const std::string flash = test::WriteFile("", "stdin.flash");
  const CliRun run = FromStdin(
      "program - --simulate --json --audit " + Quoted(audit) + " --sim-flash-out " + Quoted(flash),
      file, GetParam());
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(ResultOf(run.out)["result"], "verified") << run.out;
  const std::vector<nlohmann::json> records = test::JsonLines(test::ReadFile(audit));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["file"], "-");
  EXPECT_EQ(records[0]["sha256"], sha256);
  EXPECT_EQ(records[0]["result"], "verified");

  // The flash that run left holds what verify reads from standard input.
  const CliRun verify =
      FromStdin("verify - --simulate --json --sim-flash-in " + Quoted(flash), file, GetParam());
  EXPECT_EQ(verify.code, 0) << verify.err;
  EXPECT_EQ(ResultOf(verify.out)["result"], "verified") << verify.out;
}

INSTANTIATE_TEST_SUITE_P(Feeds, CliStdin, testing::Values(Feed::Pipe, Feed::Redirect),
                         [](const testing::TestParamInfo<Feed>& info) {
                           return info.param == Feed::Pipe ? "Pipe" : "Redirect";
                         });

// Nobody types firmware: a terminal on standard input is a usage error
// before anything is opened, device or simulation.
TEST(CliStdinTerminal, IsRefusedAtOnce) {
  const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
  if (terminal < 0 || grantpt(terminal) != 0 || unlockpt(terminal) != 0) {
    GTEST_SKIP() << "no pseudo-terminal here";
  }
  const std::string name = ptsname(terminal);
  for (const char* args : {"check -", "image -", "program - --simulate", "verify - --simulate"}) {
    SCOPED_TRACE(args);
    const CliRun run = RunCli(args, "", test::CliBinary(), "<" + Quoted(name));
    EXPECT_EQ(run.code, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err,
              "halvor-cli: standard input is a terminal; pipe or redirect the file into it\n");
  }
  close(terminal);
}

// A pipe that stays open and never ends (`sleep 30 | halvor-cli program -`)
// must not hold a run that was asked to stop: the first signal ends the
// read with the signal's code and the usual records, at once.
struct StdinSignalCase {
  const char* name;
  int signal;
  int code;
};

class CliStdinSignal : public ::testing::TestWithParam<StdinSignalCase> {};

TEST_P(CliStdinSignal, EndsTheReadOfAPipeThatStaysOpen) {
  // A pipe whose write end stays open (the program inherits it too) and
  // is never written to: the reader waits.
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  const std::string audit =
      test::WriteFile("", std::string("stdin-open-") + GetParam().name + ".jsonl");
  test::CCliProcess cli("program - --simulate --json --audit " + Quoted(audit),
                        "<&" + std::to_string(pipe_ends[0]));
  // The signals are caught before the file is read. Another build (the
  // Windows program under wine) shows nothing of when its handler is in
  // place, and starts slower: it is given time.
  ASSERT_TRUE(cli.WaitUntilCatching(GetParam().signal));
  const bool other_build = std::getenv("HALVOR_CLI_UNDER_TEST") != nullptr;
  std::this_thread::sleep_for(std::chrono::milliseconds(other_build ? 2500 : 100));
  const auto signalled = std::chrono::steady_clock::now();
  cli.Signal(GetParam().signal);
  const CliRun r = cli.Wait(std::chrono::seconds(20));
  EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(10));
  EXPECT_EQ(r.code, GetParam().code) << r.err;
  const nlohmann::json result = ResultOf(r.out);
  ASSERT_TRUE(result.is_object()) << r.out;
  EXPECT_EQ(result["result"], "interrupted");
  EXPECT_EQ(result["exit_code"], GetParam().code);
  EXPECT_EQ(test::JsonLines(r.out).back()["event"], "exit");
  EXPECT_NE(r.err.find("interrupted while reading the file from standard input"), std::string::npos)
      << r.err;
  const std::vector<nlohmann::json> records = test::JsonLines(test::ReadFile(audit));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["result"], "interrupted");
  EXPECT_EQ(records[0]["file"], "-");
  close(pipe_ends[0]);
  close(pipe_ends[1]);
}

INSTANTIATE_TEST_SUITE_P(Cli, CliStdinSignal,
                         ::testing::Values(StdinSignalCase{"Int", SIGINT, 130},
                                           StdinSignalCase{"Term", SIGTERM, 143},
                                           StdinSignalCase{"Hup", SIGHUP, 129}),
                         [](const testing::TestParamInfo<StdinSignalCase>& info) {
                           return info.param.name;
                         });

}  // namespace
}  // namespace halvor
