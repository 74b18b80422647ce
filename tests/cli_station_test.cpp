// halvor-cli on a production station: several bootloaders attached, one
// picked by port or path, all at once (--all), one after another (--watch),
// an audit file shared by several processes, and Ctrl-C in the middle.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "hex/hex_source.h"
#include "util/cli_runner.h"
#include "util/flash.h"
#include "util/hex_writer.h"
#include "util/json_lines.h"
#include "util/temp_file.h"

namespace halvor {
namespace {

using test::CliRun;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::StartsWith;

CliRun Cli(const std::string& args) { return test::RunCli(args); }

using test::Quoted;

// A firmware of several batches: an 04 record, a gap, a short last line.
std::string Firmware() {
  std::vector<std::string> lines = {test::Linear(0x1D00)};
  for (int i = 0; i < 40; ++i) {
    std::vector<uint8_t> data(16);
    for (int j = 0; j < 16; ++j) data[j] = static_cast<uint8_t>(i * 11 + j * 5);
    lines.push_back(test::HexLine(0, static_cast<uint16_t>(i * 16 + (i >= 20 ? 0x100 : 0)), data));
  }
  lines.push_back(test::HexLine(0, 0x1000, {0xDE, 0xAD, 0x01}));
  lines.push_back(test::EndOfFile());
  return test::WriteFile(test::Lines(lines), "station_firmware.hex");
}

// The table row of the board at `port`, or "" when there is none.
std::string Row(const std::string& out, const std::string& port) {
  for (const std::string& line : test::SplitLines(out)) {
    if (line.rfind(port + " ", 0) == 0) return line;
  }
  return "";
}

// The simulated devices' flashes before anything: erased.
bool Erased(const std::vector<uint8_t>& flash) {
  for (uint8_t b : flash) {
    if (b != 0xFF) return false;
  }
  return !flash.empty();
}

TEST(Station, ListShowsEveryBootloaderWithPortAndSerial) {
  const CliRun r = Cli("list --simulate --sim-devices 3");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out,
            "sim:HidRaw-7A31-0005\t7A31:0005\t1-1.1\tSIM0001\n"
            "sim:HidRaw-7A31-0005-2\t7A31:0005\t1-1.2\tSIM0002\n"
            "sim:HidRaw-7A31-0005-3\t7A31:0005\t1-1.3\tSIM0003\n");
}

// With several attached and no choice, program refuses in one line naming
// them all, before anything is sent; --port and --path pick one, and the run
// says which it opened.
TEST(Station, SeveralAttachedNeedAChoice) {
  const std::string hex = Firmware();
  const std::string flash = test::WriteFile("", "several.bin");
  CliRun r = Cli("program " + Quoted(hex) + " --simulate --sim-devices 3 --sim-flash-out " +
                 Quoted(flash));
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "halvor-cli: 3 bootloaders are attached; choose one with --port, --path or --serial, "
            "or use --all: 1-1.1 sim:HidRaw-7A31-0005, 1-1.2 sim:HidRaw-7A31-0005-2, "
            "1-1.3 sim:HidRaw-7A31-0005-3\n");
  for (int k = 1; k <= 3; ++k)
    EXPECT_TRUE(Erased(test::ReadBytes(flash + "." + std::to_string(k))));

  const std::vector<uint8_t> image = test::ImageOf(hex);
  struct Pick {
    std::string option;
    int device;
  } picks[] = {{"--port 1-1.2", 2}, {"--path sim:HidRaw-7A31-0005-3", 3}, {"--serial SIM0001", 1}};
  for (const Pick& pick : picks) {
    r = Cli("program " + Quoted(hex) + " --simulate --sim-devices 3 --sim-speed 20 " + pick.option +
            " --sim-flash-out " + Quoted(flash));
    EXPECT_EQ(r.code, 0) << pick.option << "\n" << r.err;
    const std::string k = std::to_string(pick.device);
    const std::string node = pick.device == 1 ? "" : "-" + k;  // the first has no number
    EXPECT_EQ(r.err, "Opened sim:HidRaw-7A31-0005" + node + " (port 1-1." + k + ", serial SIM000" +
                         k + ")\n");
    for (int d = 1; d <= 3; ++d) {
      const std::vector<uint8_t> got = test::ReadBytes(flash + "." + std::to_string(d));
      EXPECT_THAT(got, test::SameFlashIf(d == pick.device, image))
          << pick.option << ", device " << d;
    }
  }
  r = Cli("program " + Quoted(hex) + " --simulate --sim-devices 3 --port 9-9");
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.err, "USB Device with VID= 0x7A31 and PID= 0x5 is not found at port 9-9\n");
  // A query changes nothing: it takes the first and says which.
  r = Cli("version --simulate --sim-devices 3");
  EXPECT_EQ(r.code, 0);
  EXPECT_THAT(r.err, StartsWith("Opened sim:HidRaw-7A31-0005 (port 1-1.1"));
}

// --serial picks the board wherever it is plugged in, alone or with the
// others; one that is nowhere is said as the port or path would be.
TEST(Station, SerialChoosesTheBoard) {
  const std::string not_found = "USB Device with VID= 0x7A31 and PID= 0x5 is not found";
  struct Case {
    std::string args;
    int code;
    std::string err;
  } cases[] = {
      {"version --serial SIM0002", 0,
       "Opened sim:HidRaw-7A31-0005-2 (port 1-1.2, serial SIM0002)\n"},
      {"version --serial SIM0003 --port 1-1.3", 0,
       "Opened sim:HidRaw-7A31-0005-3 (port 1-1.3, serial SIM0003)\n"},
      {"version --serial SIM0009", 3, not_found + " with serial SIM0009\n"},
      {"version --serial sim0002", 3, not_found + " with serial sim0002\n"},
      {"version --serial SIM0002 --port 1-1.1", 3,
       not_found + " at port 1-1.1 with serial SIM0002\n"},
      {"version --serial SIM0002 --path sim:HidRaw-7A31-0005", 3,
       not_found + " at sim:HidRaw-7A31-0005 with serial SIM0002\n"},
      {"program " + Quoted(Firmware()) + " --all --serial SIM0009", 3,
       not_found + " with serial SIM0009\n"},
  };
  for (const Case& c : cases) {
    const CliRun r = Cli(c.args + " --simulate --sim-devices 3");
    EXPECT_EQ(r.code, c.code) << c.args << "\n" << r.err;
    EXPECT_EQ(r.err, c.err) << c.args;
  }
}

// With --all or --watch, the serial narrows the boards run to the one that
// has it: the others are not touched.
TEST(Station, SerialNarrowsAllAndWatch) {
  const std::string hex = Firmware();
  const std::vector<uint8_t> image = test::ImageOf(hex);
  for (const char* how : {"--all", "--watch --count 1"}) {
    SCOPED_TRACE(how);
    const std::string flash = test::WriteFile("", "serial.bin");
    const CliRun r = Cli("program " + Quoted(hex) + " " + how +
                         " --serial SIM0002 --no-start --simulate --sim-devices 3 --sim-speed 20 "
                         "--sim-flash-out " +
                         Quoted(flash));
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(Row(r.out, "1-1.1"), "");
    EXPECT_EQ(Row(r.out, "1-1.3"), "");
    EXPECT_THAT(r.out, Not(HasSubstr("[1-1.1]")));
    EXPECT_THAT(r.out, Not(HasSubstr("[1-1.3]")));
    for (int d = 1; d <= 3; ++d) {
      const std::vector<uint8_t> got = test::ReadBytes(flash + "." + std::to_string(d));
      if (d == 2) {
        EXPECT_THAT(got, test::SameFlash(image));
      } else {
        EXPECT_TRUE(Erased(got)) << "device " << d;
      }
    }
    if (std::string(how) == "--all") {
      EXPECT_THAT(Row(r.out, "1-1.2"), HasSubstr("  verified  ")) << r.out;
    } else {
      EXPECT_THAT(r.err,
                  HasSubstr("Waiting for 1 bootloader with serial SIM0002 to program; Ctrl-C ends "
                            "the watch\n"));
      EXPECT_THAT(r.out, HasSubstr("[1-1.2] board 1: verified ("));
    }
  }
}

// Four boards at once, one of them faulty: it ends in its own failure, the
// others are programmed byte for byte, and the exit code is that of the
// first board in list order that did not succeed.
struct AllCase {
  std::vector<std::string> faults;
  int code;
  std::vector<const char*> results;  // by port 1-1.1 .. 1-1.4
};

void PrintTo(const AllCase& c, std::ostream* os) {
  for (const auto& f : c.faults) *os << f << " ";
}

class StationAll : public testing::TestWithParam<AllCase> {};

TEST_P(StationAll, FaultyBoardFailsAloneOthersMatchTheImage) {
  const AllCase& c = GetParam();
  const std::string hex = Firmware();
  const std::vector<uint8_t> image = test::ImageOf(hex);
  const std::string flash = test::WriteFile("", "all.bin");
  std::string args =
      "program " + Quoted(hex) +
      " --simulate --sim-devices 4 --all --no-start --sim-speed 50 --sim-flash-out " +
      Quoted(flash);
  for (const auto& f : c.faults) args += " --sim-fault " + f;
  const CliRun r = Cli(args);
  EXPECT_EQ(r.code, c.code) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("PORT   PATH                    RESULT"));
  for (int d = 1; d <= 4; ++d) {
    const std::string port = "1-1." + std::to_string(d);
    const std::string row = Row(r.out, port);
    EXPECT_THAT(row, HasSubstr(std::string("  ") + c.results[d - 1] + "  ")) << r.out;
    const bool ok = std::string(c.results[d - 1]) == "verified";
    const std::vector<uint8_t> got = test::ReadBytes(flash + "." + std::to_string(d));
    ASSERT_EQ(got.size(), 0x500000u);
    EXPECT_THAT(got, test::SameFlashIf(ok, image)) << port;
    if (!ok) {
      EXPECT_THAT(r.err, HasSubstr("[" + port + "]"));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    OneFaultyOfFour, StationAll,
    testing::Values(
        AllCase{{}, 0, {"verified", "verified", "verified", "verified"}},
        AllCase{
            {"corrupt-write=2@3"}, 1, {"verified", "verified", "verification failed", "verified"}},
        AllCase{{"silent@2"}, 4, {"verified", "no response", "verified", "verified"}},
        AllCase{{"vanish-after=4@4"}, 5, {"verified", "verified", "verified", "device gone"}},
        AllCase{{"deny-open=1000@1"}, 6, {"access denied", "verified", "verified", "verified"}},
        // Two faulty: the code of the first in list order.
        AllCase{{"silent@3", "corrupt-write=1@2"},
                1,
                {"verified", "verification failed", "no response", "verified"}}));

// --pack goes with every way of choosing boards: each board's engine packs
// its batches (fewer frames, as the hidden --sim-bus-time tells for each
// device on a line of its own) and every flash holds the image.
TEST(Station, PackWithAllAndWatch) {
  const std::string hex = Firmware();
  const std::vector<uint8_t> image = test::ImageOf(hex);
  auto frames = [](const std::string& line) {
    const size_t at = line.find(" frames=");
    return at == std::string::npos ? -1 : std::stoi(line.substr(at + 8));
  };
  for (const char* how : {"--all", "--watch --count 2"}) {
    SCOPED_TRACE(how);
    std::vector<std::string> bus[2];
    for (const bool pack : {false, true}) {
      const std::string flash = test::WriteFile("", "pack.bin");
      const std::string times = test::WriteFile("", "pack.bus");
      const CliRun r =
          Cli("program " + Quoted(hex) + " " + how + (pack ? " --pack" : "") +
              " --simulate --sim-devices 2 --no-start --sim-speed 50 --json" + " --sim-flash-out " +
              Quoted(flash) + " --sim-bus-time " + Quoted(times));
      ASSERT_EQ(r.code, 0) << r.out << r.err;
      EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
      for (int d = 1; d <= 2; ++d) {
        EXPECT_THAT(test::ReadBytes(flash + "." + std::to_string(d)), test::SameFlash(image)) << d;
      }
      bus[pack] = test::SplitLines(test::ReadFile(times));
      ASSERT_EQ(bus[pack].size(), 2u);
      EXPECT_THAT(bus[pack][0], StartsWith("device=1 model_ms="));
      EXPECT_THAT(bus[pack][1], StartsWith("device=2 model_ms="));
    }
    for (int d = 0; d < 2; ++d) {
      EXPECT_GT(frames(bus[true][d]), 0);
      EXPECT_LT(frames(bus[true][d]), frames(bus[false][d])) << bus[false][d];
    }
  }
}

TEST(Station, AllWithNoBootloaderIsNotFound) {
  const CliRun r =
      Cli("program " + Quoted(Firmware()) + " --simulate --all --sim-fault arrive-after=100000");
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.err, "USB Device with VID= 0x7A31 and PID= 0x5 is not found\n");
}

// One result line per board: a board that stays attached (no start
// command) is not programmed again; the next one to arrive is.
TEST(StationWatch, BoardThatStaysIsProgrammedOnceTheNextArrivalIs) {
  const std::string hex = Firmware();
  const std::string flash = test::WriteFile("", "watch.bin");
  const CliRun r = Cli("program " + Quoted(hex) +
                       " --watch --count 2 --no-start --simulate --sim-devices 2 --sim-speed 20 "
                       "--sim-fault arrive-after=3000@2 --sim-flash-out " +
                       Quoted(flash));
  EXPECT_EQ(r.code, 0) << r.err;
  std::vector<std::string> results;
  for (const std::string& line : test::SplitLines(r.out)) {
    if (line.find("] board ") != std::string::npos) results.push_back(line);
  }
  // In the order the runs end: on a busy machine the first board's may end
  // after the second's has.
  ASSERT_EQ(results.size(), 2u) << r.out;
  std::sort(results.begin(), results.end());
  EXPECT_THAT(results[0], MatchesRegex("\\[1-1\\.1\\] board [12]: verified \\(.*"));
  EXPECT_THAT(results[1], MatchesRegex("\\[1-1\\.2\\] board [12]: verified \\(.*"));
  EXPECT_NE(results[0][14], results[1][14]);  // one is board 1, the other board 2
  const std::vector<uint8_t> image = test::ImageOf(hex);
  EXPECT_THAT(test::ReadBytes(flash + ".1"), test::SameFlash(image));
  EXPECT_THAT(test::ReadBytes(flash + ".2"), test::SameFlash(image));
}

// A board that comes back after its start command (the simulated one is
// back in its bootloader two seconds later) is a new board.
TEST(StationWatch, BoardBackAfterItsStartIsProgrammedAgain) {
  const CliRun r =
      Cli("program " + Quoted(Firmware()) + " --watch --count 3 --simulate --sim-speed 20");
  EXPECT_EQ(r.code, 0) << r.err;
  std::vector<std::string> results;
  for (const std::string& line : test::SplitLines(r.out)) {
    if (line.find("] board ") != std::string::npos) results.push_back(line);
  }
  ASSERT_EQ(results.size(), 3u) << r.out;
  for (int i = 0; i < 3; ++i) {
    EXPECT_THAT(results[i], StartsWith("[1-1.1] board " + std::to_string(i + 1) + ": verified"));
  }
}

// Ctrl-C ends a watch that waits with the result of the boards so far; one
// that interrupts a board says which, and in what state it is left.
// A watch that a signal ends is no success: a cancelled job must not look
// like one that finished. It ends with the signal's code and says how many
// boards it did, whether it was waiting for the first board or for the next.
struct WatchSignalCase {
  const char* name;
  int signal;
  int code;
  const char* args;      // the boards and how many the watch is for
  const char* wait_for;  // what it has printed when the signal comes
  const char* tally;
};

class WatchSignalTest : public ::testing::TestWithParam<WatchSignalCase> {};

TEST_P(WatchSignalTest, EndsWithTheSignalsCodeAndSaysHowFarItCame) {
  const WatchSignalCase& c = GetParam();
  test::CCliProcess cli("program " + Quoted(Firmware()) + " --watch --simulate " + c.args);
  ASSERT_TRUE(cli.WaitFor(c.wait_for));
  cli.Signal(c.signal);
  const CliRun r = cli.Wait();
  EXPECT_EQ(r.code, c.code) << r.err;
  EXPECT_THAT(r.err, HasSubstr(std::string("halvor-cli: interrupted: the watch ended after ") +
                               c.tally + "\n"));
}

INSTANTIATE_TEST_SUITE_P(
    Cli, WatchSignalTest,
    ::testing::Values(WatchSignalCase{"IntBeforeAnyBoard", SIGINT, 130,
                                      "--sim-fault arrive-after=1000000", "Waiting for bootloaders",
                                      "no board"},
                      WatchSignalCase{"TermAfterOneOfThree", SIGTERM, 143, "--count 3",
                                      "board 1: verified", "1 of 3 boards (1 verified)"},
                      WatchSignalCase{"IntAfterOneOfThree", SIGINT, 130, "--count 3",
                                      "board 1: verified", "1 of 3 boards (1 verified)"},
                      WatchSignalCase{"HupAfterOne", SIGHUP, 129, "", "board 1: verified",
                                      "1 board (1 verified)"}),
    [](const testing::TestParamInfo<WatchSignalCase>& info) { return info.param.name; });

TEST(StationWatch, CtrlCDuringARunNamesTheBoard) {
  test::CCliProcess cli("program " + Quoted(Firmware()) + " --watch --simulate --sim-fault silent");
  ASSERT_TRUE(cli.WaitFor("Please reset device"));
  cli.Signal(SIGINT);
  const CliRun r = cli.Wait();
  EXPECT_EQ(r.code, 130);
  EXPECT_THAT(r.out, HasSubstr("[1-1.1] board 1: interrupted ("));
  EXPECT_THAT(r.err, HasSubstr("halvor-cli: [1-1.1] interrupted while connecting to the board at "
                               "port 1-1.1 (sim:HidRaw-7A31-0005): nothing on it was changed\n"));
}

// --wait forever, for a station script started before the board is
// plugged in: it waits as long as it takes and says so once.
TEST(StationWait, ForeverWaitsUntilTheBoardComes) {
  const CliRun r = Cli("version --simulate --sim-fault arrive-after=1000 --wait forever");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err,
            "Waiting for the device; Ctrl-C ends the wait\n"
            "Opened sim:HidRaw-7A31-0005 (port 1-1.1, serial SIM0001)\n");
  EXPECT_THAT(r.out, HasSubstr("Bootloader Firmware Version: 1.2\n"));
}

// Ctrl-C or SIGTERM ends a wait without end as it ends any wait: said,
// recorded, and the signal's code.
TEST(StationWait, ForeverEndsWithTheSignal) {
  const std::string hex = Firmware();
  for (const auto& [sig, code] : {std::pair{SIGINT, 130}, std::pair{SIGTERM, 143}}) {
    SCOPED_TRACE(code);
    const std::string audit = test::WriteFile("", "forever.jsonl");
    test::CCliProcess cli("verify " + Quoted(hex) +
                          " --simulate --sim-fault arrive-after=1000000 --wait forever --audit " +
                          Quoted(audit));
    ASSERT_TRUE(cli.WaitFor("Waiting for the device"));
    cli.Signal(sig);
    const CliRun r = cli.Wait();
    EXPECT_EQ(r.code, code);
    EXPECT_EQ(r.err,
              "Waiting for the device; Ctrl-C ends the wait\n"
              "halvor-cli: interrupted while waiting for the device\n");
    const std::vector<nlohmann::json> records = test::JsonLines(test::ReadFile(audit));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["result"], "interrupted");
    EXPECT_EQ(records[0]["exit_code"], code);
    EXPECT_EQ(records[0]["file"], hex);
  }
}

TEST(Station, CtrlCDuringTheEraseSaysTheFlashMayBeErased) {
  // The erase's reply is lost: the host waits 5 s before it asks again.
  test::CCliProcess cli("program " + Quoted(Firmware()) + " --simulate --sim-fault drop-reply=2");
  ASSERT_TRUE(cli.WaitFor("Bootloader Firmware Version"));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  cli.Signal(SIGINT);
  const CliRun r = cli.Wait();
  EXPECT_EQ(r.code, 130);
  EXPECT_THAT(r.err, HasSubstr("halvor-cli: interrupted while erasing the board at port 1-1.1 "
                               "(sim:HidRaw-7A31-0005): its flash may be erased\n"));
}

// Several processes append to one audit file at once: every line whole,
// none lost, each with what the run did.
TEST(Station, AuditLinesFromParallelProcessesAreWholeAndAllThere) {
  const std::string hex = Firmware();
  const std::string audit = test::WriteFile("", "audit.jsonl");
  constexpr int kProcesses = 8;
  std::string script;
  for (int i = 0; i < kProcesses; ++i) {
    script += "'" + test::CliBinary() + "' program " + Quoted(hex) +
              " --simulate --sim-devices 3 --all -q --sim-speed 50 --sim-fault "
              "corrupt-write=1@2 --audit " +
              Quoted(audit) + " >/dev/null 2>&1 & ";
  }
  ASSERT_EQ(std::system((script + "wait").c_str()), 0);

  CHexSource source;
  ASSERT_TRUE(source.LoadPath(hex));
  const ImageResult range = source.BuildImage();
  const std::string sha = source.Snapshot()->Sha256Hex();
  const std::vector<std::string> lines = test::SplitLines(test::ReadFile(audit));
  ASSERT_EQ(lines.size(), 3u * kProcesses);
  std::map<std::string, int> by_port;
  for (const std::string& line : lines) {
    const auto record = nlohmann::json::parse(line, nullptr, false);
    ASSERT_FALSE(record.is_discarded()) << line;
    for (const char* key :
         {"time", "host", "tool", "version", "file", "sha256", "start", "length", "checksum",
          "device", "bootloader_version", "result", "exit_code", "seconds"}) {
      EXPECT_TRUE(record.contains(key)) << key << " in " << line;
    }
    EXPECT_THAT(record["time"].get<std::string>(),
                testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:.]+Z"));
    EXPECT_EQ(record["file"], hex);
    EXPECT_EQ(record["sha256"], sha);
    char start[16], checksum[8];
    std::snprintf(start, sizeof start, "0x%08X", range.start);
    std::snprintf(checksum, sizeof checksum, "0x%04X", range.checksum);
    EXPECT_EQ(record["start"], start);
    EXPECT_EQ(record["length"], range.length);
    EXPECT_EQ(record["checksum"], checksum);
    EXPECT_EQ(record["bootloader_version"], "1.2");
    const std::string port = record["device"]["port"];
    ++by_port[port];
    const bool faulty = port == "1-1.2";
    EXPECT_EQ(record["result"], faulty ? "verify-failed" : "verified") << line;
    EXPECT_EQ(record["exit_code"], faulty ? 1 : 0);
  }
  EXPECT_EQ(by_port, (std::map<std::string, int>{
                         {"1-1.1", kProcesses}, {"1-1.2", kProcesses}, {"1-1.3", kProcesses}}));
}

// verify picks its board, runs on all of them and keeps its audit records
// as program does. (A simulated board starts erased, so each one differs.)
TEST(Station, VerifyTakesTheSameDeviceOptionsJsonAndAudit) {
  const std::string hex = Firmware();
  CliRun r = Cli("verify " + Quoted(hex) + " --simulate --sim-devices 2");
  EXPECT_EQ(r.code, 2);
  EXPECT_THAT(r.err, HasSubstr("2 bootloaders are attached"));
  r = Cli("verify " + Quoted(hex) + " --simulate --sim-devices 2 --port 1-1.2 -q");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "halvor-cli: verification failed\n");

  const std::string audit = test::WriteFile("", "verify_audit.jsonl");
  r = Cli("verify " + Quoted(hex) + " --simulate --sim-devices 2 --all --json --audit " +
          Quoted(audit));
  EXPECT_EQ(r.code, 1);
  int results = 0;
  for (const std::string& line : test::SplitLines(r.out)) {
    const auto e = nlohmann::json::parse(line, nullptr, false);
    ASSERT_TRUE(e.is_object()) << line;
    if (e["event"] != "result") continue;
    ++results;
    EXPECT_EQ(e["command"], "verify");
    EXPECT_EQ(e["result"], "verify-failed");
    EXPECT_EQ(e["exit_code"], 1);
  }
  EXPECT_EQ(results, 2);
  const std::vector<std::string> records = test::SplitLines(test::ReadFile(audit));
  ASSERT_EQ(records.size(), 2u);
  for (const std::string& line : records) {
    const auto record = nlohmann::json::parse(line);
    EXPECT_EQ(record["command"], "verify");
    EXPECT_EQ(record["result"], "verify-failed");
  }
}

TEST(Station, AuditFileThatCannotBeOpenedStopsTheRunBeforeItStarts) {
  const CliRun r =
      Cli("program " + Quoted(Firmware()) + " --simulate --audit /nonexistent-dir/audit.jsonl");
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "halvor-cli: cannot open the audit file /nonexistent-dir/audit.jsonl: No such file or "
            "directory\n");
}

}  // namespace
}  // namespace halvor
