// What a run leaves behind whatever happens to it: signals in any number,
// a stdout that cannot be written, outputs that name the input, forced and
// refused files. Every opened board gets its record, and the operator is
// told what the program knows.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "util/cli_runner.h"
#include "util/hex_writer.h"
#include "util/json_lines.h"
#include "util/temp_file.h"
#include "util/text.h"

namespace halvor {
namespace {

using test::CliRun;
using test::JsonLines;
using test::Quoted;
using ::testing::AnyOf;
using ::testing::HasSubstr;
using ::testing::Not;

CliRun Cli(const std::string& args) { return test::RunCli(args); }

std::string Firmware(const std::string& name = "records.hex") {
  std::vector<std::string> lines = {test::Linear(0x1D00)};
  for (int i = 0; i < 40; ++i) {
    lines.push_back(
        test::HexLine(0, static_cast<uint16_t>(i * 16), std::vector<uint8_t>(16, 0x5A)));
  }
  lines.push_back(test::EndOfFile());
  return test::WriteFile(test::Lines(lines), name);
}

// Three boards sit in their erase (its reply is lost, the next attempt is
// 5 s away) when the signals come, as close together as a job runner that
// signals the whole process group sends them.
struct SignalCase {
  std::vector<int> signals;
  int code;
  // The later signals wait until the first has been taken (one that comes
  // in the same instant may be taken first: which is "first" is then the
  // kernel's choice).
  bool settle = false;
};

class SignalTest : public ::testing::TestWithParam<SignalCase> {};

TEST_P(SignalTest, EveryOpenedBoardIsRecordedAndTheFirstSignalDecides) {
  const std::string audit =
      test::WriteFile("", "signals-" + std::to_string(GetParam().code) + "-" +
                              std::to_string(GetParam().signals.size()) + ".jsonl");
  test::CCliProcess cli("program " + Quoted(Firmware()) +
                        " --simulate --sim-usb-timing --all --sim-devices 3 --json"
                        " --sim-fault drop-reply=2 --audit " +
                        Quoted(audit));
  // Each board has reported its erase under way.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::set<std::string> erasing;
  while (erasing.size() < 3 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (const std::string& line : test::SplitLines(cli.Out())) {
      const nlohmann::json e = nlohmann::json::parse(line, nullptr, false);
      if (e.is_object() && e.value("event", "") == "progress" && e.value("phase", "") == "erase")
        erasing.insert(e["device"]["port"].get<std::string>());
    }
  }
  ASSERT_EQ(erasing.size(), 3u) << cli.Out();
  for (size_t i = 0; i < GetParam().signals.size(); ++i) {
    if (i == 1 && GetParam().settle) {
      ASSERT_TRUE(cli.WaitFor("interrupted while"));
    }
    cli.Signal(GetParam().signals[i]);
  }
  const CliRun r = cli.Wait(std::chrono::seconds(20));
  EXPECT_EQ(r.code, GetParam().code) << r.err;

  const std::vector<nlohmann::json> records = JsonLines(test::ReadFile(audit));
  ASSERT_EQ(records.size(), 3u) << test::ReadFile(audit);
  for (const nlohmann::json& record : records) {
    EXPECT_EQ(record["result"], "interrupted");
    EXPECT_EQ(record["phase"], "erase");
    EXPECT_EQ(record["exit_code"], GetParam().code);
  }
  const std::vector<nlohmann::json> events = JsonLines(r.out);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["event"], "exit");
  EXPECT_EQ(events.back()["exit_code"], GetParam().code);
  for (const char* port : {"1-1.1", "1-1.2", "1-1.3"}) {
    EXPECT_THAT(r.err,
                HasSubstr(std::string("interrupted while erasing the board at port ") + port));
  }
}

// Every signal that ends a program by default ends a run so: a closed
// terminal (SIGHUP), SIGQUIT, an outside SIGALRM, SIGUSR1, a CPU limit
// (SIGXCPU), a fault signal sent by another process, each with its own
// code, 128 + its number.
INSTANTIATE_TEST_SUITE_P(
    Cli, SignalTest,
    ::testing::Values(SignalCase{{SIGINT}, 130}, SignalCase{{SIGINT, SIGINT}, 130},
                      SignalCase{{SIGTERM}, 143}, SignalCase{{SIGTERM, SIGTERM, SIGTERM}, 143},
                      SignalCase{{SIGTERM, SIGINT, SIGINT}, 143, true},
                      SignalCase{{SIGINT, SIGTERM}, 130, true}, SignalCase{{SIGHUP}, 129},
                      SignalCase{{SIGHUP, SIGTERM}, 129, true}, SignalCase{{SIGQUIT}, 131},
                      SignalCase{{SIGALRM}, 142}, SignalCase{{SIGALRM, SIGALRM}, 142, true},
                      SignalCase{{SIGUSR1}, 138}, SignalCase{{SIGXCPU}, 152},
                      SignalCase{{SIGSEGV}, 139}),
    // The signals in the order sent: IntTerm is SIGINT, then SIGTERM.
    [](const testing::TestParamInfo<SignalCase>& info) {
      std::string name;
      for (int signal : info.param.signals) {
        switch (signal) {
          case SIGINT:
            name += "Int";
            break;
          case SIGTERM:
            name += "Term";
            break;
          case SIGHUP:
            name += "Hup";
            break;
          case SIGQUIT:
            name += "Quit";
            break;
          case SIGALRM:
            name += "Alrm";
            break;
          case SIGUSR1:
            name += "Usr1";
            break;
          case SIGXCPU:
            name += "Xcpu";
            break;
          default:
            name += "Segv";
            break;
        }
      }
      return name;
    });

// --force is in the record with the file's problems; a refused file is
// named by the SHA-256 of what was read, as `check` gives it.
TEST(CliRecords, ForcedAndRefusedRunsSayWhatWasRead) {
  std::vector<std::string> lines = {test::Linear(0x1D00),
                                    test::HexLine(0, 0, std::vector<uint8_t>(16, 0x11)),
                                    "not a record", test::EndOfFile()};
  const std::string file = test::WriteFile(test::Lines(lines), "one-problem.hex");
  const std::string audit = test::WriteFile("", "forced.jsonl");
  const CliRun check = Cli("check " + Quoted(file));
  const size_t at = check.out.find("sha256=");
  ASSERT_NE(at, std::string::npos) << check.out;
  const std::string sha256 = check.out.substr(at + 7, 64);

  const CliRun refused =
      Cli("program " + Quoted(file) + " --simulate --json --audit " + Quoted(audit));
  EXPECT_EQ(refused.code, 2);
  const CliRun forced =
      Cli("program " + Quoted(file) + " --simulate --json --force --audit " + Quoted(audit));
  EXPECT_EQ(forced.code, 0) << forced.err;

  const std::vector<nlohmann::json> records = JsonLines(test::ReadFile(audit));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["result"], "file-problems");
  EXPECT_EQ(records[0]["sha256"], sha256);
  EXPECT_EQ(records[0]["forced"], false);
  EXPECT_EQ(records[0]["problems"], 1);
  EXPECT_EQ(records[1]["result"], "verified");
  EXPECT_EQ(records[1]["sha256"], sha256);
  EXPECT_EQ(records[1]["forced"], true);
  EXPECT_EQ(records[1]["problems"], 1);
  EXPECT_EQ(records[1]["started"], true);
  nlohmann::json result;
  for (const nlohmann::json& e : JsonLines(forced.out)) {
    if (e["event"] == "result") result = e;
  }
  EXPECT_EQ(result["forced"], true);
  EXPECT_EQ(result["problems"], 1);
  EXPECT_EQ(result["started"], true);

  // No start asked for: none is recorded as missing.
  const CliRun noStart = Cli("program " + Quoted(Firmware()) + " --simulate --json --no-start");
  EXPECT_THAT(noStart.out, HasSubstr("\"started\":null"));
}

// Data for the boot flash is not written: every command that reads the
// file says so, as check does, and its result and record count it, so that
// a station sees that the board did not get all of the file.
TEST(CliRecords, BootFlashDataIsNotedWhereverTheFileIsRead) {
  const std::string boot = test::Linear(0x1FC0) + "\n" + test::HexLine(0, 0, {1, 2, 3, 4}) + "\n";
  const std::string rest = test::Linear(0x1D00) + "\n" + test::HexLine(0, 0, {5, 6, 7, 8}) + "\n";
  std::string wrong = test::HexLine(0, 0x10, {9, 9});
  wrong.back() = wrong.back() == '0' ? '1' : '0';  // a checksum off by one digit
  const std::string clean = test::WriteFile(boot + rest + test::EndOfFile() + "\n", "boot.hex");
  const std::string bad =
      test::WriteFile(boot + rest + wrong + "\n" + test::EndOfFile() + "\n", "boot-bad.hex");
  const std::string audit = test::WriteFile("", "boot-flash.jsonl");
  struct Case {
    std::string file;
    std::string args;
    int code;
    size_t records;  // audit lines each run adds
  } cases[] = {
      {clean, "check", 0, 0},
      {clean, "image", 0, 0},
      {clean, "program --simulate --audit " + Quoted(audit), 0, 1},
      {clean, "verify --simulate --audit " + Quoted(audit), 1, 1},  // an erased device
      {clean, "program --simulate --all --sim-devices 2 --audit " + Quoted(audit), 0, 2},
      // With a problem: refused, or sent as it stands; the note is said once.
      {bad, "check", 1, 0},
      {bad, "image", 1, 0},
      {bad, "program --simulate --audit " + Quoted(audit), 2, 1},
      {bad, "program --simulate --force --audit " + Quoted(audit), 0, 1},
  };
  size_t records = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + " " + c.args);
    const std::string note = c.file +
                             ":2: note: 1 data record for 0x9FC00000-0x9FC00003 (the boot "
                             "flash) is not written by the bootloader\n";
    const std::string command = c.args.substr(0, c.args.find(' '));
    const std::string more = c.args.size() > command.size() ? c.args.substr(command.size()) : "";
    const CliRun text = Cli(command + " " + Quoted(c.file) + more);
    EXPECT_EQ(text.code, c.code) << text.err;
    const size_t at = text.err.find(note);
    EXPECT_NE(at, std::string::npos) << text.err;
    EXPECT_EQ(text.err.find(note, at + 1), std::string::npos) << text.err;  // once
    EXPECT_THAT(text.out, Not(HasSubstr("note:")));  // stdout keeps its lines

    const CliRun json = Cli(command + " " + Quoted(c.file) + more + " --json");
    EXPECT_EQ(json.code, c.code) << json.err;
    size_t notes = 0, results = 0;
    for (const nlohmann::json& e : JsonLines(json.out)) {
      if (e["event"] == "note") {
        ++notes;
        EXPECT_EQ(e["line"], 2);
        EXPECT_EQ(e["rule"], 12);
      }
      if (e["event"] == "result") {
        ++results;
        EXPECT_EQ(e["notes"], 1);
      }
      if (e["event"] == "error" || e["event"] == "warning") {
        EXPECT_THAT(e["text"].get<std::string>(), Not(HasSubstr("note:")));
      }
    }
    EXPECT_EQ(notes, 1u);  // said once, however many boards
    EXPECT_GE(results, 1u);
    records += 2 * c.records;
  }
  const std::vector<nlohmann::json> lines = JsonLines(test::ReadFile(audit));
  EXPECT_EQ(lines.size(), records);
  for (const nlohmann::json& record : lines) EXPECT_EQ(record["notes"], 1);
}

// doctor ends as --all does: 0 only when every interface may be used.
TEST(CliRecords, DoctorExitsWithTheFirstInterfaceThatCannotBeUsed) {
  struct Case {
    const char* sim;
    int code;
  } cases[] = {
      {"--sim-devices 2", 0},
      {"--sim-devices 2 --sim-fault deny-open=5@2", 6},
      {"--sim-devices 2 --sim-fault deny-open=5@1", 6},
      {"--sim-fault deny-open=5", 6},
  };
  for (const Case& c : cases) {
    const CliRun r = Cli(std::string("doctor --simulate ") + c.sim);
    EXPECT_EQ(r.code, c.code) << c.sim << "\n" << r.out << r.err;
    if (c.code == 6) {
      // The line names the device; what stands in the way is the
      // platform's (a udev rule, another program holding it).
      EXPECT_THAT(r.err, HasSubstr("Cannot open sim:HidRaw-7A31-0005")) << c.sim;
    }
  }
}

// stdout on a full disk: said on stderr; where stdout carries the result
// the exit is 2, after the run and its record are done; plain log lines of
// a run keep its code.
TEST(CliRecords, StdoutThatCannotBeWrittenIsSaid) {
  const std::string hex = Firmware();
  const std::string audit = test::WriteFile("", "full.jsonl");
  struct Case {
    std::string args;
    int code;
  } cases[] = {
      {"image " + Quoted(hex), 2},
      {"check " + Quoted(hex), 2},
      {"list --simulate", 2},
      {"program " + Quoted(hex) + " --simulate --json --audit " + Quoted(audit), 2},
      {"program " + Quoted(hex) + " --simulate", 0},
      {"verify " + Quoted(hex) + " --simulate", 1},  // the flash is empty: a mismatch
  };
  for (const Case& c : cases) {
    const std::string err = test::WriteFile("", "full.err");
    const std::string cmd =
        "'" + test::CliBinary() + "' " + c.args + " >/dev/full 2>'" + err + "' </dev/null";
    const int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.code) << c.args;
    EXPECT_THAT(test::ReadFile(err),
                HasSubstr("halvor-cli: cannot write to standard output: No space left on device"))
        << c.args;
  }
  // The run went on to its end and its record.
  const std::vector<nlohmann::json> records = JsonLines(test::ReadFile(audit));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["result"], "verified");
}

// An output that is the input would append to the firmware or overwrite
// it: refused, and the file stays as it was.
TEST(CliRecords, OutputThatNamesTheInputIsRefused) {
  const std::string hex = Firmware("input.hex");
  const std::string before = test::ReadFile(hex);
  const std::string link = hex + ".link";
  std::filesystem::remove(link);
  std::filesystem::create_symlink(hex, link);
  const std::string base = hex.substr(0, hex.size() - 2);  // "...input.he" + ".1" is no input
  const std::string several = test::WriteFile(before, "several");
  const std::string several1 = several + ".1";
  std::filesystem::copy_file(hex, several1, std::filesystem::copy_options::overwrite_existing);
  struct Case {
    std::string args;
    std::string option;
  } cases[] = {
      {"program " + Quoted(hex) + " --audit " + Quoted(hex), "--audit"},
      {"program " + Quoted(link) + " --audit " + Quoted(hex), "--audit"},
      {"verify " + Quoted(hex) + " --audit " + Quoted(link), "--audit"},
      {"program " + Quoted(hex) + " --sim-flash-out " + Quoted(hex), "--sim-flash-out"},
      {"program " + Quoted(several1) + " --all --sim-devices 2 --sim-flash-out " + Quoted(several),
       "--sim-flash-out"},
  };
  for (const Case& c : cases) {
    const CliRun r = Cli(c.args + " --simulate");
    EXPECT_EQ(r.code, 2) << c.args;
    EXPECT_THAT(r.err, HasSubstr(c.option + " names the input file")) << c.args;
    EXPECT_THAT(r.err, Not(HasSubstr("Opened"))) << c.args;
  }
  EXPECT_EQ(test::ReadFile(hex), before);
  EXPECT_EQ(test::ReadFile(several1), before);
  // A simulated flash beside the input is no input.
  EXPECT_EQ(Cli("program " + Quoted(hex) + " --simulate --sim-flash-out " + Quoted(base)).code, 0);
}

// Two outputs of one run that are one file would write over each other
// (the flash over three runs' audit lines): refused before anything is
// opened, whichever way the two are spelled, and the file is left as it was.
TEST(CliRecords, TwoOutputsThatNameOneFileAreRefused) {
  const std::string hex = Firmware("two-outputs.hex");
  const std::string audit = test::WriteFile("{\"kept\":true}\n", "two-outputs.jsonl");
  const std::string before = test::ReadFile(audit);
  const std::string hard = audit + ".hard";
  std::filesystem::remove(hard);
  std::filesystem::create_hard_link(audit, hard);
  const std::string link = audit + ".link";
  std::filesystem::remove(link);
  std::filesystem::create_symlink(audit, link);
  const std::string dir = std::filesystem::path(audit).parent_path().string();
  const std::string spelled = dir + "/./" + std::filesystem::path(audit).filename().string();
  struct Case {
    std::string args;
    std::string says;
  } cases[] = {
      {"program " + Quoted(hex) + " --audit " + Quoted(audit) + " --sim-flash-out " + Quoted(audit),
       "--audit and --sim-flash-out name the same file"},
      {"program " + Quoted(hex) + " --audit " + Quoted(spelled) + " --sim-flash-out " +
           Quoted(audit),
       "--audit and --sim-flash-out name the same file"},
      {"verify " + Quoted(hex) + " --audit " + Quoted(audit) + " --sim-flash-out " + Quoted(link),
       "--audit and --sim-flash-out name the same file"},
      {"program " + Quoted(hex) + " --audit " + Quoted(hard) + " --sim-flash-out " + Quoted(audit),
       "--audit and --sim-flash-out name the same file"},
      {"erase --yes --audit " + Quoted(audit) + " --sim-flash-out " + Quoted(audit),
       "--audit and --sim-flash-out name the same file"},
      {"start --audit " + Quoted(audit) + " --sim-bus-time " + Quoted(link),
       "--audit and --sim-bus-time name the same file"},
      {"program " + Quoted(hex) + " --all --sim-devices 2 --audit " + Quoted(audit) +
           " --sim-flash-out " + Quoted(audit.substr(0, audit.size() - 2)),
       ""},  // PATH.1 and PATH.2 are not the audit file: taken
      {"program " + Quoted(hex) + " --all --sim-devices 2 --audit " + Quoted(audit + ".2") +
           " --sim-flash-out " + Quoted(audit),
       "--audit and --sim-flash-out name the same file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const std::string kept = test::ReadFile(audit);
    const CliRun r = Cli(c.args + " --simulate");
    if (c.says.empty()) {
      EXPECT_EQ(r.code, 0) << r.err;
      continue;
    }
    EXPECT_EQ(r.code, 2);
    EXPECT_THAT(r.err, HasSubstr(c.says)) << r.err;
    EXPECT_THAT(r.err, Not(HasSubstr("Opened")));
    EXPECT_EQ(test::ReadFile(audit), kept);
  }
  EXPECT_EQ(test::ReadFile(audit).substr(0, before.size()), before);
}

// A link to an output file not made yet is that file: the first write would
// make it, and the second would write over it.
TEST(CliRecords, ALinkToAnOutputNotMadeYetIsThatOutput) {
  const std::string target = test::WriteFile("", "not-made-yet.bin");
  std::filesystem::remove(target);
  const std::string link = target + ".link";
  std::filesystem::remove(link);
  std::filesystem::create_symlink(target, link);
  const CliRun r = Cli("program " + Quoted(Firmware()) + " --simulate --audit " + Quoted(link) +
                       " --sim-flash-out " + Quoted(target));
  EXPECT_EQ(r.code, 2);
  EXPECT_THAT(r.err, HasSubstr("--audit and --sim-flash-out name the same file"));
  EXPECT_FALSE(std::filesystem::exists(target));
}

// A closed standard stream is never a file the run writes to: the audit
// file holds its JSON lines and nothing else, whichever streams were closed.
void ClosedStreamsLeaveTheAuditFileAlone(const std::vector<const char*>& closings) {
  const std::string hex = Firmware();
  for (const char* closed : closings) {
    SCOPED_TRACE(closed);
    const std::string audit = test::WriteFile("", "closed-streams.jsonl");
    for (const std::string& more : {std::string(""), std::string(" --json")}) {
      const std::string cmd = "'" + test::CliBinary() + "' program " + Quoted(hex) +
                              " --simulate --audit " + Quoted(audit) + more + " " + closed;
      const int status = std::system(cmd.c_str());
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 0) << more;
    }
    const std::string text = test::ReadFile(audit);
    const std::vector<nlohmann::json> records = JsonLines(text);
    ASSERT_EQ(records.size(), 2u) << text;
    for (const nlohmann::json& record : records) EXPECT_EQ(record["result"], "verified");
  }
}

TEST(CliRecords, AClosedStandardStreamNeverReachesTheAuditFile) {
  ClosedStreamsLeaveTheAuditFileAlone({">&-", "2>&-", "<&-"});
}

TEST(CliRecords, AllStandardStreamsClosedNeverReachTheAuditFile) {
  ClosedStreamsLeaveTheAuditFileAlone({">&- 2>&-", "<&- >&- 2>&-"});
}

// A FIFO that nobody reads would take no record, or hold the run until
// someone does: refused before anything is opened.
TEST(CliRecords, AnAuditFileThatCannotTakeARecordIsRefusedBeforeTheRun) {
  const std::string fifo = test::WriteFile("", "audit-no-reader");
  std::filesystem::remove(fifo);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const CliRun r = test::RunCli(
      "program " + Quoted(Firmware()) + " --simulate --audit " + Quoted(fifo), "timeout 60 ");
  EXPECT_EQ(r.code, 2);
  EXPECT_THAT(r.err, HasSubstr("halvor-cli: cannot open the audit file " + fifo + ": "));
  EXPECT_THAT(r.err, Not(HasSubstr("Opened")));
  EXPECT_EQ(r.out, "");
  std::filesystem::remove(fifo);
}

// A pipe to a collector, a device, /dev/stderr: the record is written there
// and the run says nothing else of it (no flush to a disk it has not got).
TEST(CliRecords, AnAuditFileOnAPipeOrADeviceTakesTheRecord) {
  const std::string hex = Firmware();
  // /dev/stderr: the record comes with the other lines there.
  const CliRun err = Cli("program " + Quoted(hex) + " --simulate --audit /dev/stderr");
  EXPECT_EQ(err.code, 0) << err.err;
  EXPECT_THAT(err.err, HasSubstr("\"result\":\"verified\""));
  EXPECT_THAT(err.err, Not(HasSubstr("cannot write the audit file")));
  const CliRun null = Cli("program " + Quoted(hex) + " --simulate --audit /dev/null");
  EXPECT_EQ(null.code, 0) << null.err;
  EXPECT_EQ(null.err.find("audit"), std::string::npos) << null.err;
  // A FIFO its collector reads from.
  const std::string fifo = test::WriteFile("", "audit-collector");
  std::filesystem::remove(fifo);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int collector = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(collector, 0);
  const CliRun piped = Cli("program " + Quoted(hex) +
                           " --simulate --all --sim-devices 2 --json"
                           " --audit " +
                           Quoted(fifo));
  EXPECT_EQ(piped.code, 0) << piped.err;
  EXPECT_THAT(piped.err, Not(HasSubstr("audit")));
  std::string collected(65536, '\0');
  const ssize_t got = read(collector, collected.data(), collected.size());
  ASSERT_GT(got, 0);
  collected.resize(static_cast<size_t>(got));
  const std::vector<nlohmann::json> records = JsonLines(collected);
  ASSERT_EQ(records.size(), 2u) << collected;
  for (const nlohmann::json& record : records) EXPECT_EQ(record["result"], "verified");
  for (const nlohmann::json& e : JsonLines(piped.out)) {
    if (e["event"] == "result") {
      EXPECT_EQ(e["exit_code"], 0);
    }
  }
  close(collector);
  std::filesystem::remove(fifo);
}

// What the result and the record say of a refused file is what check says
// of it: the problems it printed, and no phase of a board, which none was.
TEST(CliRecords, ARefusedFileIsRecordedAsCheckTellsIt) {
  const std::string audit = test::WriteFile("", "refused-as-checked.jsonl");
  struct Case {
    const char* name;
    std::string content;
    const char* result;
  } cases[] = {
      {"empty", "", "nothing-to-send"},
      {"end record only", ":00000001FF\n", "nothing-to-send"},
      {"outside the flash", ":0410000001020304E2\n:00000001FF\n", "nothing-to-send"},
      {"a bad checksum", ":020000041D00DD\n:0400000001020304F3\n:00000001FF\n", "file-problems"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = test::WriteFile(c.content, "refused-as-checked.hex");
    nlohmann::json checked;
    for (const nlohmann::json& e : JsonLines(Cli("check --json " + Quoted(file)).out)) {
      if (e["event"] == "result") checked = e;
    }
    ASSERT_TRUE(checked.is_object());
    for (const char* command : {"program", "verify"}) {
      SCOPED_TRACE(command);
      const CliRun r = Cli(std::string(command) + " " + Quoted(file) +
                           " --simulate --json --audit " + Quoted(audit));
      EXPECT_EQ(r.code, 2);
      nlohmann::json result;
      for (const nlohmann::json& e : JsonLines(r.out)) {
        if (e["event"] == "result") result = e;
      }
      const nlohmann::json record = JsonLines(test::ReadFile(audit)).back();
      for (const nlohmann::json& said : {result, record}) {
        EXPECT_EQ(said["result"], c.result);
        EXPECT_EQ(said["problems"], checked["problems"]);
        EXPECT_EQ(said["notes"], checked["notes"]);
        EXPECT_EQ(said["phase"], nullptr);
        EXPECT_EQ(said["device"], nullptr);
      }
      EXPECT_EQ(record["sha256"], checked["sha256"]);
    }
  }
}

TEST(CliMessages, WhatTheOptionsMeanIsSaid) {
  const std::string hex = Firmware();
  // A path and a port that name two interfaces are a usage error, however
  // long the run would wait: the command is wrong, not the board missing.
  for (const char* command : {"program", "verify", "version --wait 30", "program --watch"}) {
    SCOPED_TRACE(command);
    const std::string file = std::string(command).rfind("version", 0) == 0 ? "" : Quoted(hex);
    const CliRun mismatch =
        test::RunCli(std::string(command) + " " + file +
                         " --simulate --sim-devices 2 --port 1-1.2 --path sim:HidRaw-7A31-0005",
                     "timeout 20 ");
    EXPECT_EQ(mismatch.code, 2);
    EXPECT_THAT(mismatch.err,
                HasSubstr("halvor-cli: --path sim:HidRaw-7A31-0005 and --port 1-1.2 do not match: "
                          "that interface is at port 1-1.1\n"));
    EXPECT_THAT(mismatch.err, Not(HasSubstr("not found")));
    EXPECT_THAT(mismatch.err, Not(HasSubstr("Opened")));
  }
  // A path that is not there at all is a board not found.
  EXPECT_EQ(Cli("program " + Quoted(hex) + " --simulate --port 1-1.1 --path sim:nothing").code, 3);

  const CliRun version = Cli("--version --json");
  EXPECT_EQ(version.code, 0);
  const std::vector<nlohmann::json> lines = JsonLines(version.out);
  ASSERT_EQ(lines.size(), 1u) << version.out;
  EXPECT_EQ(lines[0]["event"], "version");
  EXPECT_EQ(lines[0]["tool"], "halvor-cli");

  test::CCliProcess watch("program " + Quoted(hex) + " --watch --port 9-9 --simulate");
  EXPECT_TRUE(watch.WaitFor("Waiting for bootloaders at port 9-9 to program"));
  watch.Signal(SIGINT);
  EXPECT_EQ(watch.Wait().code, 130);
}

// Progress lines for a log: every phase from 0 %, single requests (erase,
// verify, start) never at a made-up percentage, and a failed one says so
// where it stopped.
TEST(CliProgress, EachPhaseFromZeroAndAFailureWhereItStopped) {
  const std::string hex = Firmware();
  const CliRun program = Cli("program " + Quoted(hex) + " --simulate --progress");
  ASSERT_EQ(program.code, 0) << program.err;
  std::string phase;
  for (const std::string& line : test::SplitLines(program.err)) {
    if (line.rfind("Progress: ", 0) != 0) continue;
    const std::string now = line.substr(10, line.find(' ', 10) - 10);
    if (now != phase) {
      EXPECT_EQ(line, "Progress: " + now + " 0%");
    }
    phase = now;
    if (now == "erase" || now == "verify" || now == "start") {
      EXPECT_THAT(line, AnyOf(HasSubstr(" 0%"), HasSubstr(" 100%"))) << line;
    }
  }
  const CliRun verify = Cli("verify " + Quoted(hex) + " --simulate --progress");
  EXPECT_EQ(verify.code, 1);
  EXPECT_THAT(verify.err, HasSubstr("Progress: verify 0%\nProgress: verify stopped at 0%: "
                                    "verification failed\n"));
}

}  // namespace
}  // namespace halvor
