// Where the device differs, against the simulated bootloader: it stores a
// byte of chosen program frames wrongly, and the "Differs at" lines must
// point at those bytes, found by comparing its flash with the image.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <set>

#include "hex/hex_source.h"
#include "protocol/session_texts.h"
#include "util/hex_writer.h"
#include "util/session_run.h"
#include "util/temp_file.h"

namespace halvor {
namespace {

using test::CSessionRun;
using ::testing::ElementsAre;

// `records` 16-byte records from `address` on, after the 04 record that
// puts them in the program flash.
std::vector<std::string> Section(uint32_t address, int records, uint8_t seed) {
  std::vector<std::string> lines = {test::Linear(static_cast<uint16_t>(address >> 16))};
  for (int i = 0; i < records; ++i) {
    std::vector<uint8_t> data(16);
    for (int j = 0; j < 16; ++j) data[j] = static_cast<uint8_t>(seed + i * 16 + j);
    lines.push_back(test::HexLine(0, static_cast<uint16_t>(address + i * 16), data));
  }
  return lines;
}

std::string File(std::vector<std::vector<std::string>> sections) {
  std::vector<std::string> lines;
  for (const auto& s : sections) lines.insert(lines.end(), s.begin(), s.end());
  lines.push_back(test::EndOfFile());
  return test::WriteFile(test::Lines(lines));
}

struct Found {
  uint32_t first, last;
};

std::vector<Found> DiffersLines(const std::vector<std::string>& log) {
  std::vector<Found> found;
  for (const std::string& line : log) {
    Found f{};
    if (std::sscanf(line.c_str(), "Differs at 0x%8X-0x%8X", &f.first, &f.last) == 2)
      found.push_back(f);
  }
  return found;
}

struct MismatchCase {
  const char* name;
  std::vector<std::vector<std::string>> sections;
  std::vector<std::string> faults;
  size_t ranges;  // "Differs at" lines due
};

void PrintTo(const MismatchCase& c, std::ostream* os) { *os << c.name; }

class MismatchRunTest : public ::testing::TestWithParam<MismatchCase> {};

TEST_P(MismatchRunTest, TheRangesHoldTheBytesTheDeviceGotWrong) {
  const MismatchCase& c = GetParam();
  const std::string file = File(c.sections);
  CSessionRun run(test::Faults(c.faults));
  ASSERT_TRUE(run.engine.LoadHexPath(file));
  EXPECT_EQ(run.Run(), SessionOutcome::VerifyFailed);

  // The bytes the device got wrong, by its flash against the image.
  CHexSource hex;
  ASSERT_TRUE(hex.LoadPath(file));
  const ImageResult range = hex.BuildImage();
  const std::vector<uint8_t> image = hex.FlashImage().Bytes(), flash = run.sim.Flash();
  std::set<uint32_t> wrong;
  for (uint32_t i = 0; i < image.size(); ++i) {
    if (image[i] != flash[i]) wrong.insert(kImageBase + i);
  }
  ASSERT_EQ(wrong.size(), c.faults.size());
  ASSERT_GE(*wrong.begin(), range.start);

  // "Verification failed", then the ranges, and nothing after them.
  const std::vector<std::string>& log = run.view.lines;
  const auto failed = std::find(log.begin(), log.end(), texts::kVerifyFailed);
  ASSERT_NE(failed, log.end());
  const std::vector<Found> found = DiffersLines(log);
  EXPECT_EQ(found.size(), c.ranges);
  EXPECT_EQ(static_cast<size_t>(log.end() - failed), 1 + found.size());
  std::set<uint32_t> covered;
  for (const Found& f : found) {
    SCOPED_TRACE(f.first);
    // A block of the address space at most, holding a wrong byte.
    EXPECT_EQ(f.first / 256, f.last / 256);
    EXPECT_LE(f.first, f.last);
    auto in = wrong.lower_bound(f.first);
    EXPECT_TRUE(in != wrong.end() && *in <= f.last);
    for (; in != wrong.end() && *in <= f.last; ++in) covered.insert(*in);
  }
  EXPECT_EQ(covered, wrong);
  // The first verify request, then the narrowing.
  EXPECT_LE(run.sim.Stats().frames_by_code[CMD_VERIFY], 1 + CMismatchSearch::kMaxRequests);
}

// The first record of a batch takes the fault: with sixteen bytes a record
// and eleven records a batch (the 04 record first), batch 2 starts 160 bytes
// after the first data record, batch 3 176 bytes after that.
INSTANTIATE_TEST_SUITE_P(
    Cases, MismatchRunTest,
    ::testing::Values(
        MismatchCase{"one_frame", {Section(0x1D000000, 60, 1)}, {"corrupt-write=2"}, 1},
        MismatchCase{"several_frames",
                     {Section(0x1D000000, 200, 2)},
                     {"corrupt-write=1", "corrupt-write=4", "corrupt-write=9", "corrupt-write=17"},
                     4},
        // The first batch at the flash's start, the last near its end: a
        // range of 5 MiB.
        MismatchCase{"far_apart",
                     {Section(0x1D000000, 10, 3), Section(0x1D4FFE00, 20, 4)},
                     {"corrupt-write=1", "corrupt-write=3"},
                     2},
        // Batch 2 starts on the last byte of a block, and on the first of the
        // next one.
        MismatchCase{"last_byte_of_a_block", {Section(0x1D00005F, 30, 5)}, {"corrupt-write=2"}, 1},
        MismatchCase{
            "first_byte_of_a_block", {Section(0x1D000060, 30, 6)}, {"corrupt-write=2"}, 1}),
    [](const ::testing::TestParamInfo<MismatchCase>& info) { return info.param.name; });

// The byte on either side of a block edge names its own block; the first
// block is cut to the verified range, which starts at 0x9D00005C.
TEST(MismatchRun, TheBlockEdgeCasesNameTheirOwnBlock) {
  for (auto [start, line] : {std::pair{0x1D00005Fu, "Differs at 0x9D00005C-0x9D0000FF"},
                             {0x1D000060u, "Differs at 0x9D000100-0x9D0001FF"}}) {
    CSessionRun run(test::Faults({"corrupt-write=2"}));
    ASSERT_TRUE(run.engine.LoadHexPath(File({Section(start, 30, 7)})));
    EXPECT_EQ(run.Run(), SessionOutcome::VerifyFailed);
    EXPECT_EQ(run.view.lines.back(), line);
  }
}

// The device falls silent, or leaves, in the middle of the search: the run
// has failed its verification all the same; the log says what was known.
TEST(MismatchRun, SilenceOrRemovalDuringTheSearchStillEndsAsAFailedVerification) {
  // Frames: version 1, erase 2, batches 3 to 5, verify 6, the search from 7.
  const std::string file = File({Section(0x1D000000, 30, 8)});
  {
    CSessionRun run(
        test::Faults({"corrupt-write=2", "drop-reply=7", "drop-reply=8", "drop-reply=9"}));
    ASSERT_TRUE(run.engine.LoadHexPath(file));
    EXPECT_EQ(run.Run(), SessionOutcome::VerifyFailed);
    const std::vector<std::string>& log = run.view.lines;
    ASSERT_GE(log.size(), 3u);
    EXPECT_THAT(
        std::vector<std::string>(log.end() - 3, log.end()),
        ElementsAre(texts::kVerifyFailed, "Differs at 0x9D000000-0x9D0001DF", texts::kNoResponse));
  }
  {
    CSessionRun run(test::Faults({"corrupt-write=2", "vanish-after=8"}));
    ASSERT_TRUE(run.engine.LoadHexPath(file));
    EXPECT_EQ(run.Run(), SessionOutcome::VerifyFailed);
    EXPECT_EQ(run.view.lines.back().rfind("Differs at 0x9D000", 0), 0u) << run.view.lines.back();
  }
}

// A reply names no request: a late reply to the verify, or to one of its
// re-sends or the search's requests, can come while a later request of the
// search waits for its answer. It must never move a range: whatever the
// timing, the one range listed is the block that holds the wrong byte.
TEST(MismatchRun, LateRepliesNeverMoveTheRanges) {
  const std::string file = File({Section(0x1D000000, 256, 7)});  // 4 KiB
  // The verify request's frame, counted on a run without late replies.
  uint32_t verify = 0;
  {
    CSessionRun run(test::Faults({"corrupt-write=1"}));
    ASSERT_TRUE(run.engine.LoadHexPath(file));
    ASSERT_EQ(run.Run(), SessionOutcome::VerifyFailed);
    const auto& by_code = run.sim.Stats().frames_by_code;
    verify = by_code[CMD_VERSION] + by_code[CMD_ERASE] + by_code[CMD_PROGRAM] + 1;
  }
  auto late = [](uint32_t frame, int ms) {
    return "late-reply=" + std::to_string(frame) + ":" + std::to_string(ms);
  };
  const struct {
    const char* name;
    std::vector<std::string> faults;
  } cases[] = {
      {"the verify and its re-send", {late(verify, 6000), late(verify + 1, 3000)}},
      {"a request of the search", {late(verify + 2, 6000)}},
      {"the verify and two of the search",
       {late(verify, 6000), late(verify + 3, 5500), late(verify + 6, 5200)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> faults = c.faults;
    faults.push_back("corrupt-write=1");
    CSessionRun run(test::Faults(faults));
    ASSERT_TRUE(run.engine.LoadHexPath(file));
    EXPECT_EQ(run.Run(), SessionOutcome::VerifyFailed);
    CHexSource hex;
    ASSERT_TRUE(hex.LoadPath(file));
    hex.BuildImage();
    const std::vector<uint8_t> image = hex.FlashImage().Bytes(), flash = run.sim.Flash();
    std::set<uint32_t> blocks;
    for (uint32_t i = 0; i < image.size(); ++i) {
      if (image[i] != flash[i]) blocks.insert((kImageBase + i) / 256);
    }
    ASSERT_EQ(blocks.size(), 1u);
    const std::vector<Found> found = DiffersLines(run.view.lines);
    ASSERT_EQ(found.size(), 1u) << ::testing::PrintToString(run.view.lines);
    EXPECT_EQ(found[0].first, *blocks.begin() * 256);
    EXPECT_EQ(found[0].last, *blocks.begin() * 256 + 255);
  }
}

}  // namespace
}  // namespace halvor
