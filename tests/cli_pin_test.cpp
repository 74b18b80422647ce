// --expect-sha256: a line is released one image, and no other file is
// written, verified or passed by check and image; the refusal comes before
// any board is looked for, with both hashes, and is recorded.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "util/cli_runner.h"
#include "util/hex_writer.h"
#include "util/json_lines.h"
#include "util/temp_file.h"
#include "util/text.h"

namespace halvor {
namespace {

using test::Quoted;
using ::testing::HasSubstr;
using ::testing::Not;

// Two one-record images that differ only in their data bytes, so their hashes differ; each test
// compares what the CLI prints against hashes the CLI itself gave.
class PinCliTest : public ::testing::Test {
 protected:
  // Each hash is taken from the result event of `check --json`, so the fixture never works out a
  // SHA-256 on its own.
  void SetUp() override {
    released_ = test::WriteFile(
        test::Lines({test::Linear(0x1D00), test::HexLine(0, 0, std::vector<uint8_t>(16, 0x11)),
                     test::EndOfFile()}),
        "fw-1.4.hex");
    other_ = test::WriteFile(
        test::Lines({test::Linear(0x1D00), test::HexLine(0, 0, std::vector<uint8_t>(16, 0x22)),
                     test::EndOfFile()}),
        "fw-old.hex");
    const test::CliRun check = test::RunCli("check --json " + Quoted(released_));
    for (const nlohmann::json& e : test::JsonLines(check.out)) {
      if (e["event"] == "result") hash_ = e["sha256"];
    }
    const test::CliRun old = test::RunCli("check --json " + Quoted(other_));
    for (const nlohmann::json& e : test::JsonLines(old.out)) {
      if (e["event"] == "result") other_hash_ = e["sha256"];
    }
    // A fatal failure here stops SetUp, so no test body runs with an empty pin.
    ASSERT_EQ(hash_.size(), 64u);
    // One line in the two-space "HASH  NAME" form. The tests expect this single hash to pin
    // fw-old.hex too, while a file holding several hashes is looked up by the input's name.
    sums_ = test::WriteFile(hash_ + "  fw-1.4.hex\n", "SHA256SUMS");
  }

  // Paths of the two images and of the checksum file, and the two 64-digit hex hashes.
  std::string released_, other_, hash_, other_hash_, sums_;
};

TEST_F(PinCliTest, AnotherFileIsRefusedBeforeAnyBoardWithBothHashesAndRecorded) {
  // Both commands that send to a board must refuse the same way.
  for (const char* command : {"program", "verify"}) {
    SCOPED_TRACE(command);
    const std::string audit = test::WriteFile("", std::string(command) + "-refused.jsonl");
    // Three simulated boards with --all: a check made once per board would leave three records, so
    // exactly one record shows that the refusal comes once, for the whole run.
    const test::CliRun run = test::RunCli(std::string(command) + " " + Quoted(other_) +
                                          " --simulate --sim-devices 3 --all --json --audit " +
                                          Quoted(audit) + " --expect-sha256 @" + Quoted(sums_));
    EXPECT_EQ(run.code, 2);
    EXPECT_THAT(run.err,
                HasSubstr("fw-old.hex has SHA-256 " + other_hash_ + ", not the expected " + hash_));
    // No board was looked for: nothing opened, no version request.
    EXPECT_THAT(run.err, Not(HasSubstr("Opened")));
    EXPECT_THAT(run.out, Not(HasSubstr("Please reset device")));
    // Checked once for all three boards: one record, of the run.
    const std::vector<nlohmann::json> records = test::JsonLines(test::ReadFile(audit));
    // One record even though three boards were named, and none of them was opened.
    ASSERT_EQ(records.size(), 1u);
    const nlohmann::json& r = records[0];
    EXPECT_EQ(r["result"], "refused");
    EXPECT_EQ(r["reason"], "sha256-mismatch");
    EXPECT_EQ(r["sha256"], other_hash_);
    EXPECT_EQ(r["expected_sha256"], hash_);
    EXPECT_EQ(r["exit_code"], 2);
    // A null device and phase say that the refusal happened before any board was reached.
    EXPECT_TRUE(r["device"].is_null());
    EXPECT_TRUE(r["phase"].is_null());
    // Counts the result events on stdout, which must be exactly one, also refused.
    int results = 0;
    for (const nlohmann::json& e : test::JsonLines(run.out)) {
      if (e["event"] != "result") continue;
      ++results;
      EXPECT_EQ(e["result"], "refused");
      EXPECT_EQ(e["reason"], "sha256-mismatch");
    }
    EXPECT_EQ(results, 1);
  }
}

TEST_F(PinCliTest, TheReleasedFileGoesToEveryBoard) {
  const std::string audit = test::WriteFile("", "released.jsonl");
  // As typed, in capitals too, and as the checksum file names it.
  std::string upper = hash_;
  // The pin typed in capitals must be accepted like the lowercase digest.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Two runs share one audit file, each with two boards, so four records are expected below.
  for (const std::string& pin : {upper, "@" + Quoted(sums_)}) {
    const test::CliRun run =
        test::RunCli("program " + Quoted(released_) + " --simulate --sim-devices 2 --all -q" +
                     " --audit " + Quoted(audit) + " --expect-sha256 " + pin);
    EXPECT_EQ(run.code, 0) << run.err;
  }
  // Each record carries the expected hash and no reason, as only a refusal has one.
  const std::vector<nlohmann::json> records = test::JsonLines(test::ReadFile(audit));
  ASSERT_EQ(records.size(), 4u);
  for (const nlohmann::json& r : records) {
    EXPECT_EQ(r["result"], "verified");
    EXPECT_EQ(r["expected_sha256"], hash_);
    EXPECT_TRUE(r["reason"].is_null());
  }
}

TEST_F(PinCliTest, AWatchWithAnotherFileEndsAtOnce) {
  // Refused before the watch begins: it does not wait for a board that
  // would never be written.
  const test::CliRun run = test::RunCli(
      "program " + Quoted(other_) + " --simulate --watch --expect-sha256 " + hash_, "timeout 30 ");
  // Exit 2 is the refusal. A watch that had begun would wait for boards until the "timeout 30 "
  // prefix ends it.
  EXPECT_EQ(run.code, 2);
  EXPECT_THAT(run.err, HasSubstr("not the expected " + hash_));
  // The waiting message shows whether the watch loop was ever entered.
  EXPECT_THAT(run.err, Not(HasSubstr("Waiting for bootloaders")));
}

TEST_F(PinCliTest, CheckAndImageSayTheFileIsNotTheReleasedOne) {
  // check and image also honour the pin, although they send nothing to a board.
  for (const char* command : {"check", "image"}) {
    SCOPED_TRACE(command);
    const test::CliRun wrong = test::RunCli(std::string(command) + " " + Quoted(other_) +
                                            " --expect-sha256 @" + Quoted(sums_));
    EXPECT_EQ(wrong.code, 2);
    EXPECT_EQ(wrong.out, "");  // no summary a script could take for the file's
    EXPECT_THAT(wrong.err, HasSubstr("has SHA-256 " + other_hash_ + ", not the expected"));
    const test::CliRun right =
        test::RunCli(std::string(command) + " " + Quoted(released_) + " --expect-sha256 " + hash_);
    EXPECT_EQ(right.code, 0) << right.err;
    // The right file still gets its normal summary, with the image start line.
    EXPECT_THAT(right.out, HasSubstr("start=0x9D000000"));
  }
}

TEST_F(PinCliTest, ABadPinIsAUsageErrorBeforeTheFileIsRead) {
  const std::string several =
      test::WriteFile(hash_ + "  boot.hex\n" + other_hash_ + "  app.hex\n", "several.sha256");
  // Each case pairs a pin argument with the text its refusal must contain.
  const struct {
    std::string pin;
    std::string said;
  } cases[] = {
      {"1234", "--expect-sha256 must be a SHA-256 (64 hexadecimal digits) or @FILE"},
      {"@/nonexistent/SHA256SUMS", "cannot read --expect-sha256 @/nonexistent/SHA256SUMS"},
      {"@" + Quoted(several), "holds 2 hashes and none for fw-1.4.hex"},
  };
  // The pin is too short, then its @FILE cannot be read, then its file holds two hashes with none
  // for the input's name.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pin);
    // The audit file starts out empty for each case.
    const std::string audit = test::WriteFile("", "usage.jsonl");
    const test::CliRun run =
        test::RunCli("program " + Quoted(released_) + " --simulate --expect-sha256 " + c.pin +
                     " --audit " + Quoted(audit));
    EXPECT_EQ(run.code, 2);
    EXPECT_THAT(run.err, HasSubstr(c.said));
    // An audit file still empty shows that the error came while parsing the options, before any
    // run or record.
    EXPECT_EQ(test::ReadFile(audit), "");  // a command that never ran
  }
}

}  // namespace
}  // namespace halvor
