// erase and start on their own, in-process: the question before an erase
// (driven through an injected terminal test and a pipe for the answer) and
// Ctrl-C in the middle of an erase.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include <atomic>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "cli/audit_log.h"
#include "cli/device_commands.h"
#include "cli/device_run.h"
#include "cli/output.h"
#include "cli/prepared_file.h"
#include "link/removal_fanout.h"
#include "protocol/commands.h"
#include "sim/sim_backend.h"
#include "sim/sim_faults.h"
#include "util/flash.h"
#include "util/hex_writer.h"
#include "util/json_lines.h"
#include "util/temp_file.h"

namespace halvor {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

std::string Firmware() {
  return test::WriteFile(
      test::Lines({test::Linear(0x1D00), test::HexLine(0, 0, {1, 2, 3, 4}), test::EndOfFile()}),
      "erase_start.hex");
}

bool Erased(const test::Bytes& flash) {
  for (uint8_t b : flash) {
    if (b != 0xFF) return false;
  }
  return !flash.empty();
}

// A pipe as descriptors, [0] to read and [1] to write: on Windows the C
// runtime's over an anonymous pipe, which the answer's read peeks into as
// it does into the pipe a script gives it.
int MakePipe(int fds[2]) {
#ifdef _WIN32
  return _pipe(fds, 4096, _O_BINARY);
#else
  return pipe(fds);
#endif
}

// A pipe whose reading end holds `answer` and then ends.
class CAnswer {
 public:
  explicit CAnswer(const std::string& answer) {
    EXPECT_EQ(MakePipe(fds_), 0);
    EXPECT_EQ(write(fds_[1], answer.data(), static_cast<unsigned>(answer.size())),
              static_cast<int>(answer.size()));
    close(fds_[1]);
  }
  ~CAnswer() { close(fds_[0]); }
  int fd() const { return fds_[0]; }

 private:
  int fds_[2] = {-1, -1};
};

// Asked on a terminal, an erase goes on only on y or yes; with --yes, or
// with no terminal (a script), nothing is asked and the flash is erased.
TEST(EraseQuestion, OnlyYesOnATerminalErases) {
  struct Case {
    bool terminal;
    bool yes;
    std::string answer;
    bool asked;
    bool erased;
  } cases[] = {
      {true, false, "y\n", true, true},  {true, false, " YES \n", true, true},
      {true, false, "n\n", true, false}, {true, false, "\n", true, false},
      {true, false, "", true, false},    {true, false, "yess\n", true, false},
      {true, true, "n\n", false, true},  {false, false, "n\n", false, true},
  };
  const std::string firmware = Firmware();
  for (const Case& c : cases) {
    SCOPED_TRACE((c.terminal ? "terminal, " : "no terminal, ") +
                 std::string(c.yes ? "--yes, " : "") + "answer '" + c.answer + "'");
    CAnswer answer(c.answer);
    cli::DeviceOptions o;
    o.sim.simulate = true;
    o.sim.speed = 50;
    o.sim.flash_in = firmware;
    o.sim.flash_out = test::WriteFile("", "erase_question.bin");
    o.audit = test::WriteFile("", "erase_question.jsonl");
    o.output.json = true;
    o.yes = c.yes;
    o.answer_fd = answer.fd();
    o.is_terminal = [&c](int) { return c.terminal; };
    std::ostringstream out, err;
    const int code = cli::RunErase(o, out, err);
    EXPECT_EQ(code, c.erased ? 0 : 2) << err.str();
    EXPECT_EQ(err.str().find("Erase the whole flash of the board? [y/N] ") == 0, c.asked)
        << err.str();
    const test::Bytes flash = test::ReadBytes(o.sim.flash_out);
    if (c.erased) {
      EXPECT_TRUE(Erased(flash));
    } else {
      EXPECT_THAT(flash, test::SameFlash(test::ImageOf(firmware)));
      EXPECT_THAT(err.str(), HasSubstr("halvor-cli: not erased: the answer was not yes\n"));
      // Nothing was opened: the question comes before any device.
      EXPECT_THAT(out.str(), Not(HasSubstr("\"opened\"")));
    }
    const std::vector<nlohmann::json> records = test::JsonLines(test::ReadFile(o.audit));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["command"], "erase");
    EXPECT_EQ(records[0]["result"], c.erased ? "erased" : "declined");
    EXPECT_EQ(records[0]["started"], nullptr);
  }
}

// The question names what the options choose.
TEST(EraseQuestion, NamesTheBoards) {
  struct Case {
    std::string port, serial;
    bool all;
    std::string question;
  } cases[] = {
      {"1-1.2", "", false, "Erase the whole flash of the board at port 1-1.2? [y/N] "},
      {"", "SIM0003", false, "Erase the whole flash of the board with serial SIM0003? [y/N] "},
      {"", "", true, "Erase the whole flash of every attached bootloader? [y/N] "},
  };
  for (const Case& c : cases) {
    CAnswer answer("n\n");
    cli::DeviceOptions o;
    o.sim.simulate = true;
    o.sim.devices = 3;
    o.port = c.port;
    o.serial = c.serial;
    o.all = c.all;
    o.answer_fd = answer.fd();
    o.is_terminal = [](int) { return true; };
    std::ostringstream out, err;
    EXPECT_EQ(cli::RunErase(o, out, err), 2);
    EXPECT_EQ(err.str().substr(0, c.question.size()), c.question);
  }
}

// Ctrl-C at the question ends the wait for the answer: nothing is opened or
// erased, and the run is recorded as interrupted.
TEST(EraseQuestion, CtrlCAtTheQuestionErasesNothing) {
  int fds[2];
  ASSERT_EQ(MakePipe(fds), 0);  // an answer that never comes
  std::atomic<bool> cancel{true};
  cli::DeviceOptions o;
  o.sim.simulate = true;
  o.sim.flash_in = Firmware();
  o.sim.flash_out = test::WriteFile("", "erase_ctrl_c.bin");
  o.output.json = true;
  o.answer_fd = fds[0];
  o.is_terminal = [](int) { return true; };
  o.cancel = &cancel;
  std::ostringstream out, err;
  EXPECT_EQ(cli::RunErase(o, out, err), cli::kExitInterrupted);
  // The question's line is ended with a line break, not a printed "\n".
  EXPECT_EQ(err.str(),
            "Erase the whole flash of the board? [y/N] \n"
            "halvor-cli: interrupted at the question: nothing was erased\n");
  EXPECT_THAT(test::ReadBytes(o.sim.flash_out), test::SameFlash(test::ImageOf(o.sim.flash_in)));
  EXPECT_THAT(out.str(), HasSubstr("\"result\":\"interrupted\""));
  close(fds[0]);
  close(fds[1]);
}

// Ctrl-C (the cancel flag) while the erase's reply is awaited: the run ends
// interrupted in its erase, saying what the flash may be left with.
TEST(EraseRun, InterruptedDuringTheErase) {
  CScaledClock clock{50};
  SimOptions sim_options;
  std::string error;
  ASSERT_TRUE(
      ParseSimFaults({"drop-reply=2", "drop-reply=3", "drop-reply=4"}, &sim_options.faults, &error))
      << error;
  CSimBackend sim(clock, sim_options);
  std::ostringstream out, err;
  cli::OutputOptions options;
  options.json = true;
  cli::COutput output(options, out, err);
  cli::RunPlan plan;
  plan.command = "erase";
  plan.goal = RunGoal::Erase;
  std::atomic<bool> cancel{false};
  const std::string audit_path = test::WriteFile("", "erase_interrupted.jsonl");
  cli::CAuditLog audit;
  ASSERT_TRUE(audit.Open(audit_path, &error)) << error;
  const cli::RunContext c{sim, clock, output, plan, &cancel, &audit};
  std::thread ctrl_c([&] {
    while (sim.Stats().frames_by_code[CMD_ERASE] == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    cancel = true;
  });
  int refused = 0;
  const auto file = cli::PrepareFile(c, &refused);
  ASSERT_TRUE(file);
  cli::CDeviceRun run(c, file);
  CRemovalFanout removals(sim);
  if (run.Open(HidChoice{})) run.Run(removals.Source());
  const int code = run.Finish();
  ctrl_c.join();
  EXPECT_EQ(code, cli::kExitInterrupted);
  EXPECT_THAT(err.str(), HasSubstr("halvor-cli: interrupted while erasing the board at port 1-1.1 "
                                   "(sim:HidRaw-7A31-0005): its flash may be partly erased\n"));
  const std::vector<nlohmann::json> records = test::JsonLines(test::ReadFile(audit_path));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["result"], "interrupted");
  EXPECT_EQ(records[0]["phase"], "erase");
  EXPECT_EQ(records[0]["started"], nullptr);
}

}  // namespace
}  // namespace halvor
