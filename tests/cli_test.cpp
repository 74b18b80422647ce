// halvor-cli as a script sees it: arguments, output forms and exit codes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "common/build_config.h"
#include "util/cli_runner.h"
#include "util/flash.h"
#include "util/hex_writer.h"
#include "util/json_lines.h"
#include "util/temp_file.h"

namespace halvor {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

using test::Bytes;
using test::CliRun;
using test::Quoted;

CliRun Cli(const std::string& args) { return test::RunCli(args); }

std::string Demo() {
  return test::WriteFile(test::Lines({test::Linear(0x1D00), test::HexLine(0, 0, {1, 2, 3, 4}),
                                      test::HexLine(0, 4, {5, 6, 7}), test::EndOfFile()}),
                         "cli_demo.hex");
}

TEST(Cli, ProgramPrintsTheLogAndWritesTheFlash) {
  std::string flash = test::WriteFile("", "cli_flash.bin");
  CliRun r = Cli("program '" + Demo() + "' --simulate --sim-flash-out '" + flash + "'");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "Please reset device and invoke bootloader\nDevice connected\n"
            "Bootloader Firmware Version: 1.2\nFlash Erased. Programming...\n"
            "Programming completed. Verifying...\n"
            "Verification successfull. Starting application\n");
  // Which interface it opened, and no progress bar: stderr is no terminal here.
  EXPECT_EQ(r.err, "Opened sim:HidRaw-7A31-0005 (port 1-1.1, serial SIM0001)\n");
  std::string bin = test::ReadFile(flash);
  ASSERT_EQ(bin.size(), 0x500000u);
  EXPECT_EQ(bin.substr(0, 8), std::string("\x01\x02\x03\x04\x05\x06\x07\xFF", 8));
}

TEST(Cli, ProgramNoStartStopsAfterVerification) {
  CliRun r = Cli("program '" + Demo() + "' --simulate --no-start");
  EXPECT_EQ(r.code, 0);
  EXPECT_THAT(r.out, HasSubstr("Verification successfull\n"));
  EXPECT_THAT(r.out, Not(HasSubstr("Starting application")));
}

TEST(Cli, ExitCodes) {
  struct Case {
    std::string args;
    int code;
  } cases[] = {
      {"program '" + Demo() + "' --simulate --sim-fault corrupt-write=1", 1},
      {"program '" + Demo() + "' --simulate --sim-fault silent --sim-speed 100", 4},
      {"program '" + Demo() + "' --simulate --sim-fault vanish-after=3", 5},
      {"program '" + Demo() + "' --simulate --sim-fault deny-open=100", 6},
      {"program '" + Demo() + "' --simulate --sim-fault arrive-after=100000", 3},
      {"program /nonexistent.hex --simulate", 2},
      {"program '" + Demo() + "' --simulate --sim-fault bogus", 2},
      {"program '" + Demo() + "' --sim-fault silent", 2},  // sim options need --simulate
      {"program", 2},
      {"frobnicate", 2},
      {"version --simulate", 0},
      {"version --simulate --sim-fault silent --sim-speed 100", 4},
      {"list --simulate", 0},
  };
  for (const auto& c : cases) {
    CliRun r = Cli(c.args);
    EXPECT_EQ(r.code, c.code) << c.args << "\n" << r.out << r.err;
    if (c.code != 0) {
      EXPECT_FALSE(r.err.empty()) << c.args;
      EXPECT_EQ(r.err.back(), '\n');
    }
  }
}

TEST(Cli, ListAndDoctorForms) {
  CliRun r = Cli("list --simulate");
  // Node, IDs, USB port location, serial number.
  EXPECT_EQ(r.out, "sim:HidRaw-7A31-0005\t7A31:0005\t1-1.1\tSIM0001\n");
  r = Cli("doctor --simulate");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "7A31:0005 at sim:HidRaw-7A31-0005: usable\n");
  r = Cli("doctor --simulate --sim-fault deny-open=1");
  EXPECT_EQ(r.code, 6);
  EXPECT_THAT(r.out, HasSubstr("present but not accessible (permission denied)"));
  EXPECT_THAT(r.out, HasSubstr("TAG+=\"uaccess\""));
  EXPECT_THAT(r.out, HasSubstr("udevadm control --reload"));
  // From the build tree: the rule in the sources, and how to install it.
  EXPECT_THAT(r.out, HasSubstr(std::string("udev rule in ") + kSourceUdevRuleFile + ":"));
  EXPECT_THAT(r.out, HasSubstr("Install it with:\n  sudo cp "));
}

// Run from an install (the program in PREFIX/bin, the rule in
// PREFIX/lib/udev/rules.d), doctor names the installed rule. This prefix is
// not one udev reads, so the rule is to be copied where udev looks.
TEST(Cli, DoctorFromAnInstallNamesTheInstalledRule) {
  namespace fs = std::filesystem;
  const fs::path prefix =
      fs::temp_directory_path() / ("halvor-install-" + std::to_string(getpid()));
  fs::remove_all(prefix);
  fs::create_directories(prefix / "bin");
  fs::create_directories(prefix / "lib/udev/rules.d");
  fs::copy_file(HALVOR_CLI_BINARY, prefix / "bin/halvor-cli");
  fs::copy_file(kSourceUdevRuleFile, prefix / "lib/udev/rules.d/70-halvor.rules");
  const std::string rule = (prefix / "lib/udev/rules.d/70-halvor.rules").string();

  CliRun r = test::RunCli("doctor --simulate --sim-fault deny-open=1", "",
                          (prefix / "bin/halvor-cli").string());
  EXPECT_EQ(r.code, 6);  // there, but may not be opened
  EXPECT_THAT(r.out, HasSubstr("udev rule in " + rule + ":"));
  EXPECT_THAT(r.out, HasSubstr("Activate it with:\n  sudo cp " + rule +
                               " /etc/udev/rules.d/ && sudo udevadm control --reload && "
                               "sudo udevadm trigger\n"));
  EXPECT_THAT(r.out, Not(HasSubstr(kSourceUdevRuleFile)));
  fs::remove_all(prefix);
}

// A simulated device that holds firmware already (--sim-flash-in): a
// firmware file laid into its flash, or the flash window an earlier run
// left (--sim-flash-out). Verify tells a match from a real mismatch, on
// every device of several.
TEST(Cli, SimFlashInStartsTheDeviceWithFirmware) {
  const std::string demo = Quoted(Demo());
  const std::string other = Quoted(test::WriteFile(
      test::Lines({test::Linear(0x1D00), test::HexLine(0, 0, {1, 2, 3, 9}), test::EndOfFile()}),
      "cli_other.hex"));
  const std::string window = Quoted(test::WriteFile("", "cli_window.bin"));
  ASSERT_EQ(Cli("program " + demo + " --simulate --no-start --sim-flash-out " + window).code, 0);
  struct Case {
    std::string args;
    int code;
  } cases[] = {
      {"verify " + demo, 1},  // erased without it
      {"verify " + demo + " --sim-flash-in " + demo, 0},
      {"verify " + demo + " --sim-flash-in " + window, 0},
      {"verify " + demo + " --sim-flash-in " + other, 1},
      {"verify " + other + " --sim-flash-in " + window, 1},
      {"verify " + demo + " --sim-flash-in " + demo + " --all --sim-devices 3 --sim-speed 20", 0},
      {"verify " + other + " --sim-flash-in " + demo + " --all --sim-devices 2 --sim-speed 20", 1},
      // What a run leaves may be what the next one starts with.
      {"program " + other + " --sim-flash-in " + window + " --sim-flash-out " + window, 0},
      {"verify " + other + " --sim-flash-in " + window, 0},
  };
  for (const Case& c : cases) {
    const CliRun r = Cli(c.args + " --simulate");
    EXPECT_EQ(r.code, c.code) << c.args << "\n" << r.out << r.err;
    if (c.args.rfind("verify", 0) == 0 && c.args.find("--all") == std::string::npos) {
      EXPECT_THAT(r.out,
                  HasSubstr(c.code == 0 ? "Verification successfull\n" : "Verification failed\n"))
          << c.args;
    }
  }
}

// A --sim-flash-in that cannot be used is a usage error, said in one line,
// before anything is opened.
TEST(Cli, SimFlashInThatCannotBeUsedIsRefused) {
  const std::string bad =
      test::WriteFile(test::Lines({test::Linear(0x1D00), test::HexLine(0, 0, {1, 2, 3, 4}),
                                   ":0400000001020304F1", test::EndOfFile()}),
                      "cli_bad_flash.hex");
  // A window one byte short is no window; read as a firmware file, it is junk.
  const std::string short_window =
      test::WriteFile(std::string(0x500000 - 1, '\xFF'), "cli_short_window.bin");
  const std::string empty = test::WriteFile("", "cli_empty_flash.hex");
  const std::string neither =
      "halvor-cli: --sim-flash-in %s is neither a flash image (5242880 "
      "bytes, as --sim-flash-out writes it) nor a firmware file without "
      "problems: %s:";
  auto Neither = [&](const std::string& path) {
    std::string line = neither;
    line.replace(line.find("%s"), 2, path);
    line.replace(line.find("%s"), 2, path);
    return line;
  };
  struct Case {
    std::string args;
    std::string starts;  // the one line on stderr starts so
  } cases[] = {
      {"--simulate --sim-flash-in /nonexistent/flash.hex",
       "halvor-cli: --sim-flash-in: cannot open /nonexistent/flash.hex: "},
      {"--simulate --sim-flash-in " + Quoted(std::filesystem::path(empty).parent_path().string()),
       "halvor-cli: --sim-flash-in: cannot open "},
      {"--simulate --sim-flash-in " + Quoted(bad), Neither(bad) + "3: "},
      {"--simulate --sim-flash-in " + Quoted(short_window), Neither(short_window) + "1: "},
      {"--simulate --sim-flash-in " + Quoted(empty), Neither(empty) + "1: "},
      {"--sim-flash-in " + Quoted(Demo()), "halvor-cli: --sim-* options need --simulate"},
  };
  for (const Case& c : cases) {
    const CliRun r = Cli("verify " + Quoted(Demo()) + " " + c.args);
    EXPECT_EQ(r.code, 2) << c.args;
    EXPECT_EQ(r.out, "") << c.args;
    EXPECT_THAT(r.err, ::testing::StartsWith(c.starts)) << c.args;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

// erase and start alone, as a script runs them (no terminal, so erase asks
// nothing): erase leaves the whole flash blank, start leaves it as it was
// and the device leaves its bootloader; each result is named in the JSON
// stream and the audit file, with "started" only where a start was due.
TEST(Cli, EraseAndStartAlone) {
  const std::string demo = Demo();
  const Bytes blank(0x500000, 0xFF);
  struct Case {
    std::string args;
    int code;
    std::string result;  // of every board
    int boards;
    nlohmann::json started;
    std::string last_log;  // of the first board
    bool blank;            // the flash afterwards: blank, or the firmware
  } cases[] = {
      {"erase", 0, "erased", 1, nullptr, "Flash Erased", true},
      {"start", 0, "started", 1, true, "Starting application", false},
      {"erase --sim-fault silent --sim-speed 100", 4, "no-response", 1, nullptr,
       "No Response from the device. Operation failed", false},
      {"start --sim-fault silent --sim-speed 100", 4, "no-response", 1, nullptr,
       "No Response from the device. Operation failed", false},
      {"erase --all --sim-devices 3 --sim-speed 20", 0, "erased", 3, nullptr, "Flash Erased", true},
      {"start --all --sim-devices 3 --sim-speed 20", 0, "started", 3, true, "Starting application",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const std::string flash = test::WriteFile("", "cli_erase_start.bin");
    const std::string audit = test::WriteFile("", "cli_erase_start.jsonl");
    const CliRun r =
        Cli(c.args + " --simulate --sim-flash-in " + Quoted(demo) + " --json --audit " +
            Quoted(audit) + (c.boards == 1 ? " --sim-flash-out " + Quoted(flash) : ""));
    EXPECT_EQ(r.code, c.code) << r.out << r.err;
    EXPECT_THAT(r.err, Not(HasSubstr("[y/N]")));
    std::vector<nlohmann::json> results;
    std::vector<std::string> logs;
    for (const nlohmann::json& e : test::JsonLines(r.out)) {
      if (e["event"] == "result") results.push_back(e);
      if (e["event"] == "log" && e["device"]["port"] == "1-1.1") logs.push_back(e["text"]);
    }
    ASSERT_EQ(results.size(), static_cast<size_t>(c.boards));
    ASSERT_FALSE(logs.empty());
    EXPECT_EQ(logs.back(), c.last_log);
    const std::vector<nlohmann::json> records = test::JsonLines(test::ReadFile(audit));
    ASSERT_EQ(records.size(), static_cast<size_t>(c.boards));
    for (const nlohmann::json& e : results) {
      EXPECT_EQ(e["command"], c.args.substr(0, 5));
      EXPECT_EQ(e["result"], c.result);
      EXPECT_EQ(e["exit_code"], c.code);
      EXPECT_EQ(e["started"], c.started);
    }
    for (const nlohmann::json& record : records) {
      EXPECT_EQ(record["command"], c.args.substr(0, 5));
      EXPECT_EQ(record["result"], c.result);
      EXPECT_EQ(record["file"], nullptr);
      EXPECT_EQ(record["started"], c.started);
    }
    if (c.boards == 1) {
      EXPECT_THAT(test::ReadBytes(flash), test::SameFlash(c.blank ? blank : test::ImageOf(demo)));
    }
  }
}

TEST(Cli, VersionAndHelp) {
  for (const char* flag : {"--version", "-V"}) {
    const CliRun r = Cli(flag);
    EXPECT_EQ(r.code, 0) << flag;
    EXPECT_EQ(r.out, std::string("halvor-cli ") + kHalvorVersion + "\n") << flag;
    EXPECT_EQ(r.err, "") << flag;
  }
  EXPECT_EQ(Cli("-V --json").out,
            std::string(R"({"event":"version","tool":"halvor-cli","version":")") + kHalvorVersion +
                "\"}\n");
  CliRun r = Cli("--help");
  EXPECT_EQ(r.code, 0);
  for (const char* command : {"image", "program", "version", "erase", "start", "list", "doctor"}) {
    EXPECT_THAT(r.out, HasSubstr(command));
  }
  // Each command's help offers what it takes, with the ranges it takes:
  // -v only where frames are sent, the number of simulated devices there is.
  struct Help {
    const char* command;
    bool trace;
  } helps[] = {{"image", false},  {"check", false},  {"list", false},
               {"doctor", false}, {"program", true}, {"verify", true},
               {"version", true}, {"erase", true},   {"start", true}};
  for (const Help& h : helps) {
    SCOPED_TRACE(h.command);
    const CliRun help = Cli(std::string(h.command) + " --help");
    EXPECT_EQ(help.code, 0);
    EXPECT_EQ(help.out.find("--trace") != std::string::npos, h.trace) << help.out;
    if (std::string(h.command) != "image" && std::string(h.command) != "check") {
      EXPECT_THAT(help.out, HasSubstr("N from 1 to 16"));
    }
  }
  // Given all the same, it is taken: a script that passes it everywhere runs.
  EXPECT_EQ(Cli("list --simulate -v").code, 0);
}

}  // namespace
}  // namespace halvor
