// halvor-cli -v/--trace: every frame on the wire, as lines on stderr or as
// JSON events, over the simulated bootloader.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "util/cli_runner.h"
#include "util/json_lines.h"

namespace halvor {
namespace {

using test::Quoted;

std::string Demo() { return std::string(HALVOR_EXAMPLES) + "/demo.hex"; }

// One trace line, taken apart.
struct TraceLine {
  std::string port;  // "" when the line names no board
  long ms = 0;
  std::string dir, command;
  size_t length = 0;
  std::string bytes;  // "01 21 10"
  bool resend = false, dropped = false;
};

// The trace lines of `err`; any other line that starts like one fails.
std::vector<TraceLine> TraceLines(const std::string& err) {
  static const std::regex kLine(
      R"(trace: (?:\[([^\]]+)\] )?(\d+) ms (send|receive) (\S+) (\d+) bytes:((?: [0-9A-F]{2})*))"
      R"(( \(re-send\))?( \(dropped: answers no request\))?)");
  std::vector<TraceLine> lines;
  for (const std::string& line : test::SplitLines(err)) {
    if (line.rfind("trace:", 0) != 0) continue;
    std::smatch m;
    if (!std::regex_match(line, m, kLine)) {
      ADD_FAILURE() << "not a whole trace line: " << line;
      continue;
    }
    TraceLine t{m[1],         std::stol(m[2]),  m[3],
                m[4],         std::stoul(m[5]), m[6].str().empty() ? "" : m[6].str().substr(1),
                m[7].matched, m[8].matched};
    EXPECT_EQ(t.bytes.size(), t.length * 3 - 1) << line;
    lines.push_back(t);
  }
  return lines;
}

// The commands of the sent frames, each run of the same one once.
std::vector<std::string> SentInOrder(const std::vector<TraceLine>& lines) {
  std::vector<std::string> order;
  for (const TraceLine& t : lines) {
    if (t.dir == "send" && (order.empty() || order.back() != t.command)) order.push_back(t.command);
  }
  return order;
}

TEST(Trace, ProgramRunShowsEveryFrameInTheSessionsOrder) {
  const test::CliRun r = test::RunCli("program " + Quoted(Demo()) + " --simulate --trace");
  ASSERT_EQ(r.code, 0) << r.err;
  const std::vector<TraceLine> lines = TraceLines(r.err);
  ASSERT_FALSE(lines.empty()) << r.err;
  EXPECT_EQ(SentInOrder(lines),
            (std::vector<std::string>{"version", "erase", "program", "verify", "start"}));
  // The bytes as the frame carries them, not as the wire stuffs them: the
  // version request's CRC ends in 0x10, which the wire escapes.
  EXPECT_EQ(lines.front().dir, "send");
  EXPECT_EQ(lines.front().bytes, "01 21 10");
  long last = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    const TraceLine& t = lines[i];
    EXPECT_GE(t.ms, last);
    last = t.ms;
    EXPECT_EQ(t.bytes.substr(0, 2), t.command == "version"   ? "01"
                                    : t.command == "erase"   ? "02"
                                    : t.command == "program" ? "03"
                                    : t.command == "verify"  ? "04"
                                                             : "05");
    // Every request but the start is answered before the next goes out
    // (after any re-sends of its own).
    if (t.dir == "send" && t.command != "start") {
      size_t next = i + 1;
      while (next < lines.size() && lines[next].dir == "send" && lines[next].resend) ++next;
      ASSERT_LT(next, lines.size());
      EXPECT_EQ(lines[next].dir, "receive");
      EXPECT_EQ(lines[next].command, t.command);
    }
  }
  // The start goes unanswered: the device leaves its bootloader.
  EXPECT_EQ(lines.back().dir, "send");
  EXPECT_EQ(lines.back().command, "start");
}

struct FaultCase {
  const char* fault;
  bool dropped;  // a reply comes that answers no request
};

class TraceFault : public ::testing::TestWithParam<FaultCase> {};

// A reply that never comes makes a re-send; one that comes late comes after
// the re-send's, and the duplicate answers nothing any more.
TEST_P(TraceFault, ResendAndDroppedRepliesAreMarked) {
  const test::CliRun r =
      test::RunCli("program " + Quoted(Demo()) + " --simulate -v --sim-fault " + GetParam().fault);
  ASSERT_EQ(r.code, 0) << r.err;
  const std::vector<TraceLine> lines = TraceLines(r.err);
  ASSERT_GE(lines.size(), 3u) << r.err;
  EXPECT_FALSE(lines[0].resend);
  EXPECT_TRUE(lines[1].dir == "send" && lines[1].command == "version" && lines[1].resend) << r.err;
  EXPECT_EQ(lines[1].bytes, lines[0].bytes);
  bool dropped = false;
  for (const TraceLine& t : lines) {
    EXPECT_FALSE(t.resend && t.dir != "send");
    EXPECT_FALSE(t.dropped && t.dir != "receive");
    if (t.dropped) {
      dropped = true;
      EXPECT_EQ(t.command, "version") << "only the duplicate version replies answer nothing";
    }
  }
  EXPECT_EQ(dropped, GetParam().dropped) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Faults, TraceFault,
                         ::testing::Values(FaultCase{"drop-reply=1", false},
                                           FaultCase{"late-reply=1:500", true}));

TEST(Trace, JsonGivesTraceEventsOnStdoutOnly) {
  const test::CliRun r = test::RunCli("program " + Quoted(Demo()) + " --simulate --json --trace " +
                                      "--sim-fault late-reply=1:500");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err.find("trace:"), std::string::npos) << r.err;
  std::vector<nlohmann::json> traces;
  for (const nlohmann::json& e : test::JsonLines(r.out)) {
    if (e["event"] == "trace") traces.push_back(e);
  }
  ASSERT_FALSE(traces.empty()) << r.out;
  bool resend = false, dropped = false;
  int64_t last = 0;
  for (const nlohmann::json& e : traces) {
    EXPECT_TRUE(e["dir"] == "send" || e["dir"] == "receive") << e;
    EXPECT_EQ(e["bytes"].get<std::string>().size(), e["length"].get<size_t>() * 2) << e;
    EXPECT_GE(e["ms"].get<int64_t>(), last);
    last = e["ms"].get<int64_t>();
    EXPECT_EQ(e["device"]["port"], "1-1.1");
    resend = resend || e["resend"].get<bool>();
    dropped = dropped || e["dropped"].get<bool>();
  }
  EXPECT_EQ(traces.front()["command"], "version");
  EXPECT_EQ(traces.front()["bytes"], "012110");
  EXPECT_EQ(traces.back()["command"], "start");
  EXPECT_TRUE(resend && dropped);
}

TEST(Trace, AllPrefixesEachLineWithItsBoard) {
  const test::CliRun r =
      test::RunCli("program " + Quoted(Demo()) + " --simulate --sim-devices 2 --all -v");
  ASSERT_EQ(r.code, 0) << r.err;
  std::set<std::string> ports;
  std::vector<TraceLine> lines = TraceLines(r.err);
  for (const TraceLine& t : lines) ports.insert(t.port);
  EXPECT_EQ(ports, (std::set<std::string>{"1-1.1", "1-1.2"}));
  for (const std::string port : {"1-1.1", "1-1.2"}) {
    std::vector<TraceLine> own;
    for (const TraceLine& t : lines) {
      if (t.port == port) own.push_back(t);
    }
    EXPECT_EQ(SentInOrder(own),
              (std::vector<std::string>{"version", "erase", "program", "verify", "start"}))
        << port;
  }
}

TEST(Trace, OffPrintsNoTrace) {
  for (const char* json : {"", " --json"}) {
    const test::CliRun r = test::RunCli("program " + Quoted(Demo()) + " --simulate" + json);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err.find("trace"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("\"trace\""), std::string::npos) << r.out;
  }
}

}  // namespace
}  // namespace halvor
