// What halvor-cli prints, as scripts and CI logs rely on it: JSON lines that
// parse, -q, plain progress lines, one clear line per error, escaped paths,
// and a run that a closed pipe does not cut short.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "util/cli_runner.h"
#include "util/hex_writer.h"
#include "util/temp_file.h"

namespace halvor {
namespace {

using test::CliRun;
using ::testing::HasSubstr;
using ::testing::Not;

CliRun Cli(const std::string& args) { return test::RunCli(args); }

using test::Quoted;

std::string Demo() {
  std::vector<std::string> lines = {test::Linear(0x1D00)};
  for (int i = 0; i < 30; ++i) {
    lines.push_back(
        test::HexLine(0, static_cast<uint16_t>(i * 16), std::vector<uint8_t>(16, 0x3C)));
  }
  lines.push_back(test::EndOfFile());
  return test::WriteFile(test::Lines(lines), "output_demo.hex");
}

// Every line of stdout is one JSON object with an "event"; the last says
// the exit code the process ended with.
std::vector<nlohmann::json> Events(const CliRun& r) {
  std::vector<nlohmann::json> events;
  for (const std::string& line : test::SplitLines(r.out)) {
    nlohmann::json e = nlohmann::json::parse(line, nullptr, false);
    EXPECT_TRUE(e.is_object()) << "not a JSON object: " << line;
    if (!e.is_object()) continue;
    EXPECT_TRUE(e.contains("event") && e["event"].is_string()) << line;
    events.push_back(std::move(e));
  }
  EXPECT_FALSE(events.empty());
  if (!events.empty()) {
    EXPECT_EQ(events.back()["event"], "exit");
    EXPECT_EQ(events.back()["exit_code"], r.code);
  }
  return events;
}

std::vector<nlohmann::json> OfKind(const std::vector<nlohmann::json>& events, const char* kind) {
  std::vector<nlohmann::json> found;
  for (const auto& e : events) {
    if (e["event"] == kind) found.push_back(e);
  }
  return found;
}

TEST(CliJson, EveryCommandSpeaksOneObjectALine) {
  const std::string hex = Demo();
  struct Case {
    std::string args;
    int code;
  } cases[] = {
      {"program " + Quoted(hex) + " --simulate", 0},
      {"program " + Quoted(hex) +
           " --simulate --sim-devices 3 --all --sim-speed 50 "
           "--sim-fault silent@2",
       4},
      {"program /nonexistent.hex --simulate", 2},
      {"version --simulate", 0},
      {"list --simulate --sim-devices 2", 0},
      {"image " + Quoted(hex), 0},
      {"check " + Quoted(hex), 0},
      {"doctor --simulate --sim-fault deny-open=1", 6},
      {"program " + Quoted(hex) + " --simulate --wait nan", 2},
      {"frobnicate", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const CliRun r = Cli(c.args + " --json");
    EXPECT_EQ(r.code, c.code) << r.err;
    const auto events = Events(r);
    // An error is an event, and still a line on stderr too.
    if (c.code != 0) {
      EXPECT_FALSE(OfKind(events, "error").empty());
      EXPECT_FALSE(r.err.empty());
    }
  }
}

TEST(CliJson, ProgramTellsDeviceProgressLogAndResult) {
  const CliRun r = Cli("program " + Quoted(Demo()) + " --simulate --no-start --json");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const auto events = Events(r);
  const auto opened = OfKind(events, "opened");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0]["device"]["path"], "sim:HidRaw-7A31-0005");
  EXPECT_EQ(opened[0]["device"]["port"], "1-1.1");
  std::vector<std::string> logs;
  for (const auto& e : OfKind(events, "log")) logs.push_back(e["text"]);
  EXPECT_THAT(logs, testing::ElementsAre(
                        "Please reset device and invoke bootloader", "Device connected",
                        "Bootloader Firmware Version: 1.2", "Flash Erased. Programming...",
                        "Programming completed. Verifying...", "Verification successfull"));
  std::set<std::string> done;  // phases that reached 100 %
  for (const auto& e : OfKind(events, "progress")) {
    EXPECT_THAT(std::vector<std::string>({"connect", "erase", "program", "verify"}),
                testing::Contains(e["phase"].get<std::string>()));
    if (e["percent"] == 100) done.insert(e["phase"]);
  }
  EXPECT_EQ(done, (std::set<std::string>{"connect", "erase", "program", "verify"}));
  const auto results = OfKind(events, "result");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0]["result"], "verified");
  EXPECT_EQ(results[0]["exit_code"], 0);
  EXPECT_EQ(results[0]["bootloader_version"], "1.2");
  EXPECT_EQ(results[0]["device"]["serial"], "SIM0001");
}

// list names each interface in "device" as every other event does, and
// doctor's problem has the shape of check's (a problem without a line).
TEST(CliJson, ListAndDoctorSpeakAsTheOtherEventsDo) {
  const auto devices = OfKind(Events(Cli("list --simulate --sim-devices 2 --json")), "device");
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[1]["device"],
            nlohmann::json(
                {{"path", "sim:HidRaw-7A31-0005-2"}, {"port", "1-1.2"}, {"serial", "SIM0002"}}));
  EXPECT_EQ(devices[1]["ids"], "7A31:0005");
  EXPECT_FALSE(devices[1].contains("path"));

  const CliRun none = Cli("doctor --simulate --sim-fault arrive-after=100000 --json");
  EXPECT_EQ(none.code, 3);
  const auto problems = OfKind(Events(none), "problem");
  ASSERT_EQ(problems.size(), 1u);
  std::vector<std::string> keys;
  for (const auto& [key, value] : problems[0].items()) keys.push_back(key);
  EXPECT_THAT(keys,
              testing::UnorderedElementsAre("event", "file", "line", "where", "rule", "text"));
  EXPECT_EQ(problems[0]["line"], 0);
  EXPECT_EQ(problems[0]["text"], "No interface with IDs 7A31:0005 is attached.");
}

// One request (an erase, the verification, the start) has no part of it
// done until it ends: its progress is 0 of its total until then, never
// "1 of 1 at 0 %".
TEST(CliJson, ARequestsProgressIsNothingDoneUntilItEnds) {
  const CliRun r = Cli("program " + Quoted(Demo()) + " --simulate --json");
  ASSERT_EQ(r.code, 0) << r.err;
  std::set<std::string> seen;
  for (const auto& e : OfKind(Events(r), "progress")) {
    const std::string phase = e["phase"];
    seen.insert(phase);
    if (phase == "erase" || phase == "verify" || phase == "start") {
      EXPECT_EQ(e["current"] == e["total"], e["percent"] == 100) << e.dump();
      EXPECT_EQ(e["current"] == 0, e["percent"] == 0) << e.dump();
    }
  }
  EXPECT_EQ(seen, (std::set<std::string>{"connect", "erase", "program", "verify", "start"}));
}

TEST(CliJson, AllGivesOneResultPerBoardWithItsExitCode) {
  const CliRun r = Cli("program " + Quoted(Demo()) +
                       " --simulate --sim-devices 3 --all --sim-speed 50 --sim-fault silent@2 "
                       "--json");
  EXPECT_EQ(r.code, 4);
  std::map<std::string, int> codes;
  for (const auto& e : OfKind(Events(r), "result")) codes[e["device"]["port"]] = e["exit_code"];
  EXPECT_EQ(codes, (std::map<std::string, int>{{"1-1.1", 0}, {"1-1.2", 4}, {"1-1.3", 0}}));
}

TEST(CliQuiet, OnlyErrors) {
  CliRun r = Cli("program " + Quoted(Demo()) + " --simulate -q");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  r = Cli("program " + Quoted(Demo()) + " --simulate -q --sim-fault silent --sim-speed 100");
  EXPECT_EQ(r.code, 4);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "halvor-cli: no response from the device\n");
}

// For CI logs: with --progress and stderr no terminal, whole lines, each
// naming its phase, each phase ending at 100 %.
TEST(CliProgress, PlainLinesWhenStderrIsNoTerminal) {
  const CliRun r = Cli("program " + Quoted(Demo()) + " --simulate --progress --sim-usb-timing");
  ASSERT_EQ(r.code, 0) << r.err;
  const std::regex form("Progress: (connect|erase|program|verify|start) [0-9]{1,3}%");
  std::map<std::string, std::string> last;  // phase -> its last line
  std::vector<std::string> order;
  for (const std::string& line : test::SplitLines(r.err)) {
    if (line.rfind("Opened ", 0) == 0) continue;
    EXPECT_TRUE(std::regex_match(line, form)) << line;
    const std::string phase = line.substr(10, line.find(' ', 10) - 10);
    if (order.empty() || order.back() != phase) order.push_back(phase);
    last[phase] = line;
  }
  EXPECT_THAT(order, testing::ElementsAre("connect", "erase", "program", "verify", "start"));
  for (const auto& [phase, line] : last) EXPECT_EQ(line, "Progress: " + phase + " 100%");
  // Without --progress, a log keeps no progress at all.
  EXPECT_THAT(Cli("program " + Quoted(Demo()) + " --simulate").err, Not(HasSubstr("Progress")));
}

TEST(CliUsage, OneClearLinePerMistake) {
  struct Case {
    std::string args;
    std::string line;
  } cases[] = {
      {"frobnicate", "halvor-cli: unknown command 'frobnicate'; see halvor-cli --help"},
      {"", "halvor-cli: a command is required; see halvor-cli --help"},
      {"program x.hex --wait nan",
       "halvor-cli: --wait must be a number of seconds from 0 to 86400, or forever"},
      {"program x.hex --wait -1",
       "halvor-cli: --wait must be a number of seconds from 0 to 86400, or forever"},
      {"version --wait 1e300",
       "halvor-cli: --wait must be a number of seconds from 0 to 86400, or forever"},
      // Only the word itself means no end.
      {"version --wait never",
       "halvor-cli: --wait must be a number of seconds from 0 to 86400, or forever"},
      {"version --wait Forever",
       "halvor-cli: --wait must be a number of seconds from 0 to 86400, or forever"},
      {"version --wait inf",
       "halvor-cli: --wait must be a number of seconds from 0 to 86400, or forever"},
      {"program x.hex --count 2 --simulate", "halvor-cli: --count goes with --watch"},
      // Never the parser's range text, nor the value echoed back at length.
      {"program x.hex --watch --count 0",
       "halvor-cli: --count must be a whole number of 1 or more"},
      {"program x.hex --watch --count -1",
       "halvor-cli: --count must be a whole number of 1 or more"},
      {"program x.hex --watch --count abc",
       "halvor-cli: --count must be a whole number of 1 or more"},
      {"program x.hex --watch --count 1.5",
       "halvor-cli: --count must be a whole number of 1 or more"},
      {"program x.hex --watch --count " + std::string(300, '9'),
       "halvor-cli: --count must be a whole number of 1 or more"},
      {"program x.hex --all --port 1-1.1 --simulate",
       "halvor-cli: --all takes every attached bootloader; it goes with neither --path nor "
       "--port"},
      {"program x.hex --simulate --sim-devices 17",
       "halvor-cli: the simulated device count must be 1 to 16, not 17"},
      {"program x.hex --simulate --sim-fault silent@3 --sim-devices 2",
       "halvor-cli: simulator fault 'silent@3' is meant for device 3, but there are 2"},
  };
  for (const Case& c : cases) {
    const CliRun r = Cli(c.args);
    EXPECT_EQ(r.code, 2) << c.args;
    EXPECT_EQ(r.out, "") << c.args;
    EXPECT_EQ(r.err, c.line + "\n") << c.args;
  }
}

// Checked before anything is sent, and said once.
TEST(CliUsage, UnwritableFlashOutStopsTheRunBeforeItStarts) {
  for (const char* devices : {"1", "2"}) {
    const CliRun r = Cli("program " + Quoted(Demo()) + " --simulate --sim-devices " + devices +
                         " --all --sim-flash-out /nonexistent-dir/flash.bin");
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    const std::string file =
        std::string("/nonexistent-dir/flash.bin") + (devices[0] == '2' ? ".1" : "");
    EXPECT_EQ(r.err, "halvor-cli: cannot write " + file + ": No such file or directory\n");
  }
}

// A path with a line break or a terminal escape stays on its one line.
TEST(CliUsage, ControlCharactersInPathsArePrintedEscaped) {
  const std::string scratch = test::WriteFile("", "x");
  const std::string dir = scratch.substr(0, scratch.rfind('/'));
  const CliRun r = Cli("program " + Quoted(dir + "/fw\nfake line\x1b[2J.hex") + " --simulate");
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "halvor-cli: cannot open " + dir +
                       "/fw\\nfake line\\x1B[2J.hex: No such file or directory\n");
}

// The check's own lines, too, for a file so named (which Linux allows).
TEST(CliUsage, ControlCharactersInAFilesNameArePrintedEscapedInTheChecksLines) {
  const std::string scratch = test::WriteFile("", "x");
  const std::string dir = scratch.substr(0, scratch.rfind('/'));
  const std::string bad = test::WriteFile(
      ":020000041D00DD\n:0400000001020304F2\n:0000000AF6\n:00000001FF\n", "bad\nname.hex");
  const CliRun r = Cli("check " + Quoted(bad));
  EXPECT_EQ(r.code, 1);
  const auto lines = test::SplitLines(r.out);
  ASSERT_EQ(lines.size(), 2u) << r.out;
  EXPECT_THAT(lines[0], testing::StartsWith(dir + "/bad\\nname.hex:3: "));
}

// `program ... | grep -m1 Erased`: grep leaves after the first match; the
// run must go on to its end rather than die of SIGPIPE with the device
// erased.
TEST(CliPipe, ClosedStdoutDoesNotCutTheRunShort) {
  const std::string flash = test::WriteFile("", "pipe.bin");
  const std::string hex = Demo();
  const std::string script =
      test::WriteFile("'" + test::CliBinary() + "' program " + Quoted(hex) +
                          " --simulate --sim-usb-timing --sim-flash-out " + Quoted(flash) +
                          " 2>/dev/null | grep -m1 Erased >/dev/null\nexit ${PIPESTATUS[0]}\n",
                      "pipe.sh");
  const int status = std::system(("bash " + Quoted(script)).c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::vector<uint8_t> flashed = test::ReadBytes(flash);
  ASSERT_EQ(flashed.size(), 0x500000u);
  EXPECT_EQ(flashed[0], 0x3C);  // written, not left erased
  EXPECT_EQ(flashed[30 * 16 - 1], 0x3C);
  EXPECT_EQ(flashed[30 * 16], 0xFF);
}

}  // namespace
}  // namespace halvor
