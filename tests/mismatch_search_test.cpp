// Where the device differs: the search against a device made of a byte
// vector, with bytes changed where each case says. The ranges must hold the
// changed bytes and nothing far from them, within the request budget.
#include "protocol/mismatch_search.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "common/crc16.h"

namespace halvor {
namespace {

constexpr uint32_t kBlock = CMismatchSearch::kBlock;

struct SearchCase {
  const char* name;
  uint32_t start;
  uint32_t length;
  std::vector<uint32_t> changed;  // offsets into the range
  // The widest range allowed; at kBlock, each range must be the block that
  // holds a changed byte.
  uint32_t widest = kBlock;
};

void PrintTo(const SearchCase& c, std::ostream* os) { *os << c.name; }

struct SearchResult {
  std::vector<DiffRange> ranges;
  bool more = false;
  uint32_t requests = 0;
};

// Runs a search to its end against `device`, which differs from `image`.
SearchResult Search(uint32_t start, const std::vector<uint8_t>& image,
                    const std::vector<uint8_t>& device) {
  auto crc = [start](const std::vector<uint8_t>& bytes, uint64_t from, uint64_t length) {
    return Crc16(bytes.data() + (from - start), length);
  };
  const auto length = static_cast<uint32_t>(image.size());
  CMismatchSearch search(start, length, crc(image, start, length), crc(device, start, length),
                         [&](uint64_t from, uint64_t n) { return crc(image, from, n); });
  uint32_t asked_start = 0, asked_length = 0;
  uint16_t host = 0;
  while (search.Next(&asked_start, &asked_length, &host)) {
    EXPECT_GE(asked_start, start);
    EXPECT_LE(uint64_t{asked_start} + asked_length, uint64_t{start} + length);
    EXPECT_EQ(host, crc(image, asked_start, asked_length));
    search.Answer(crc(device, asked_start, asked_length));
  }
  return {search.Ranges(), search.More(), search.requests()};
}

class MismatchSearchTest : public ::testing::TestWithParam<SearchCase> {};

TEST_P(MismatchSearchTest, RangesHoldTheChangedBytesAndNothingFarFromThem) {
  const SearchCase& c = GetParam();
  std::vector<uint8_t> image(c.length);
  std::mt19937 random(7);
  for (uint8_t& b : image) b = static_cast<uint8_t>(random());
  std::vector<uint8_t> device = image;
  std::set<uint32_t> changed;  // as addresses
  for (uint32_t offset : c.changed) {
    device[offset] ^= 0x20;
    changed.insert(c.start + offset);
  }
  // The blocks that hold a changed byte, lowest first, and the runs they
  // make: blocks that touch are one range.
  std::set<uint32_t> blocks;
  for (uint32_t at : changed) blocks.insert(at / kBlock);
  std::vector<std::pair<uint32_t, uint32_t>> runs;  // first and last block
  for (uint32_t block : blocks) {
    if (!runs.empty() && runs.back().second + 1 == block) {
      runs.back().second = block;
    } else {
      runs.push_back({block, block});
    }
  }

  const SearchResult r = Search(c.start, image, device);
  EXPECT_LE(r.requests, CMismatchSearch::kMaxRequests);
  ASSERT_FALSE(r.ranges.empty());
  EXPECT_LE(r.ranges.size(), CMismatchSearch::kMaxRanges);
  EXPECT_EQ(r.more, runs.size() > r.ranges.size());
  uint32_t previous_last = 0;
  for (size_t i = 0; i < r.ranges.size(); ++i) {
    const DiffRange& range = r.ranges[i];
    SCOPED_TRACE(i);
    EXPECT_LE(range.first, range.last);
    if (i > 0) {
      // Apart: ranges that touched would have been one.
      EXPECT_GT(range.first, previous_last + 1);
    }
    previous_last = range.last;
    // Inside the verified range, and holding a changed byte.
    EXPECT_GE(range.first, c.start);
    EXPECT_LE(uint64_t{range.last}, uint64_t{c.start} + c.length - 1);
    auto in = changed.lower_bound(range.first);
    EXPECT_TRUE(in != changed.end() && *in <= range.last);
    if (c.widest == kBlock) {
      // Whole blocks, cut to the verified range at its ends.
      EXPECT_EQ(range.first, std::max(c.start, range.first / kBlock * kBlock));
      EXPECT_EQ(uint64_t{range.last},
                std::min<uint64_t>(uint64_t{c.start} + c.length - 1,
                                   uint64_t{range.last / kBlock} * kBlock + kBlock - 1));
    } else {
      EXPECT_LE(range.last - range.first + 1, c.widest);
    }
  }
  // The lowest runs of changed blocks are the ranges listed.
  if (c.widest == kBlock) {
    std::vector<std::pair<uint32_t, uint32_t>> listed;
    for (const DiffRange& range : r.ranges)
      listed.push_back({range.first / kBlock, range.last / kBlock});
    runs.resize(std::min(runs.size(), CMismatchSearch::kMaxRanges));
    EXPECT_EQ(listed, runs);
  } else {
    // The requests ran out before every range was one block.
    EXPECT_EQ(r.requests, CMismatchSearch::kMaxRequests);
  }
}

constexpr uint32_t kFlash = 0x9D000000;
constexpr uint32_t kWhole = 0x500000;

INSTANTIATE_TEST_SUITE_P(
    Cases, MismatchSearchTest,
    ::testing::Values(
        SearchCase{"one_byte", kFlash, 0x2000, {0x1234}},
        SearchCase{"the_whole_flash_two_far_apart", kFlash, kWhole, {3, kWhole - 2}},
        // Both sides of a block edge: two blocks that touch, one range.
        SearchCase{"across_a_block_edge", kFlash, 0x10000, {0x40FF, 0x4100}},
        // One difference over many blocks (a part of the flash left erased):
        // one range, not a list of its blocks.
        SearchCase{"one_run_of_twenty_blocks",
                   kFlash,
                   0x4000,
                   {0x0,   0x100, 0x200, 0x300, 0x400, 0x500, 0x600,  0x700,  0x800,  0x900,
                    0xA00, 0xB00, 0xC00, 0xD00, 0xE00, 0xF00, 0x1000, 0x1100, 0x1200, 0x13FF}},
        // Nine runs of two blocks each: eight ranges of two blocks, and "more".
        SearchCase{"nine_runs_of_two",
                   kFlash,
                   0x4000,
                   {0x000, 0x100, 0x400, 0x500, 0x800, 0x900, 0xC00, 0xD00, 0x1000, 0x1100, 0x1400,
                    0x1500, 0x1800, 0x1900, 0x1C00, 0x1D00, 0x2000, 0x2100}},
        SearchCase{"last_byte_of_a_block", kFlash, 0x10000, {0x80FF}},
        // A range that starts and ends inside blocks: the end blocks are cut
        // to the range.
        SearchCase{"unaligned_ends", kFlash + 0x84, 0x1F02, {0, 0x1F01}},
        SearchCase{"one_block_range_asks_nothing", kFlash + 0x10, 0x40, {0x20}},
        SearchCase{"several_in_one_block", kFlash, 0x40000, {0x100, 0x120, 0x1FF}},
        // Spread over 256 KiB: two requests a halving take the eight paths
        // down to 4 KiB each, within the budget.
        SearchCase{"eight_scattered",
                   kFlash,
                   0x40000,
                   {0x100, 0x4800, 0x91A2, 0x10000, 0x19999, 0x20000, 0x2FFFF, 0x3FFFF},
                   4 * 1024},
        // Two far apart in 256 KiB: each narrowed to its block.
        SearchCase{"two_scattered", kFlash, 0x40000, {0x4800, 0x3FFFF}},
        // More blocks than are shown: the lowest eight, and "more".
        SearchCase{"twelve_close_together",
                   kFlash,
                   0x4000,
                   {0x0, 0x300, 0x600, 0x900, 0xC00, 0xF00, 0x1200, 0x1500, 0x1800, 0x1B00, 0x1E00,
                    0x2100}},
        // Scattered over the whole flash: the requests run out before each is
        // one block; each range listed still holds one, none much wider than
        // the others.
        SearchCase{"eight_over_the_whole_flash",
                   kFlash,
                   kWhole,
                   {0x10, 0xA0000, 0x140000, 0x1E0000, 0x280000, 0x320000, 0x3C0000, 0x4FFFF0},
                   80 * 1024}),
    [](const ::testing::TestParamInfo<SearchCase>& info) { return info.param.name; });

// A late or repeated reply to an earlier request, taken as the answer to a
// later one, must never move a range: the pair it falls in does not add up to
// the whole, and is asked again once the line is quiet.
TEST(MismatchSearch, AStrayAnswerIsCaughtAndAskedAgain) {
  std::vector<uint8_t> image(0x1000);
  std::mt19937 random(3);
  for (uint8_t& b : image) b = static_cast<uint8_t>(random());
  std::vector<uint8_t> device = image;
  device[0x9A7] ^= 1;  // one byte: block 0x900
  auto crc = [](const std::vector<uint8_t>& b, uint64_t from, uint64_t n) {
    return Crc16(b.data() + (from - kFlash), n);
  };
  const uint16_t whole = crc(device, kFlash, 0x1000);
  struct Case {
    const char* name;
    std::vector<uint32_t> stray;  // the requests (from 1) answered by an earlier reply
    bool repeat_whole;            // that reply is the whole range's, else the request before's
  } cases[] = {
      {"the verify's late reply on the first request", {1}, true},
      {"the verify's late reply on a second half", {2}, true},
      {"two late replies, deeper down", {3, 6}, true},
      {"a repeated reply of the request before", {4}, false},
      {"several", {1, 4, 5, 9}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CMismatchSearch search(kFlash, 0x1000, crc(image, kFlash, 0x1000), whole,
                           [&](uint64_t from, uint64_t n) { return crc(image, from, n); });
    uint32_t start = 0, length = 0, asked = 0, quiet_asks = 0;
    uint16_t host = 0, previous = whole;
    std::set<uint32_t> stray(c.stray.begin(), c.stray.end());
    for (;;) {
      const bool quiet = search.WantsQuiet();
      if (!search.Next(&start, &length, &host)) break;
      ++asked;
      if (quiet) ++quiet_asks;
      const uint16_t truth = crc(device, start, length);
      search.Answer(stray.count(asked) ? (c.repeat_whole ? whole : previous) : truth);
      previous = truth;
    }
    const std::vector<DiffRange> ranges = search.Ranges();
    ASSERT_EQ(ranges.size(), 1u);
    EXPECT_EQ(ranges[0].first, kFlash + 0x900);
    EXPECT_EQ(ranges[0].last, kFlash + 0x9FF);
    EXPECT_GT(search.disagreements(), 0u);
    EXPECT_EQ(quiet_asks, search.disagreements());
    EXPECT_LE(search.requests(), CMismatchSearch::kMaxRequests);
  }
}

// Answers that never agree use up the budget: the range reported is then as
// wide as the last answers that did, never one a stray reply made up.
TEST(MismatchSearch, AnswersThatNeverAgreeLeaveTheRangeWide) {
  std::vector<uint8_t> image(0x1000, 0x5A);
  std::vector<uint8_t> device = image;
  device[0x123] = 0;
  auto crc = [](const std::vector<uint8_t>& b) { return Crc16(b.data(), b.size()); };
  CMismatchSearch search(kFlash, 0x1000, crc(image), crc(device),
                         [](uint64_t, uint64_t n) { return Crc16UpdateFill(0, 0x5A, n); });
  uint32_t start = 0, length = 0;
  uint16_t host = 0;
  while (search.Next(&start, &length, &host)) search.Answer(0x1234);
  EXPECT_EQ(search.requests(), CMismatchSearch::kMaxRequests);
  const std::vector<DiffRange> ranges = search.Ranges();
  ASSERT_EQ(ranges.size(), 1u);
  EXPECT_EQ(ranges[0].first, kFlash);
  EXPECT_EQ(ranges[0].last, kFlash + 0xFFF);
}

// A search stopped before its answer (the device fell silent) still lists
// the part it was asking about: the device differs somewhere in it.
TEST(MismatchSearch, StoppedEarlyListsWhatIsKnown) {
  std::vector<uint8_t> image(0x1000, 0x5A);
  auto crc = [](const std::vector<uint8_t>& b) { return Crc16(b.data(), b.size()); };
  std::vector<uint8_t> device = image;
  device[0x800] = 0;
  CMismatchSearch search(kFlash, 0x1000, crc(image), crc(device),
                         [](uint64_t, uint64_t n) { return Crc16UpdateFill(0, 0x5A, n); });
  uint32_t start = 0, length = 0;
  uint16_t host = 0;
  ASSERT_TRUE(search.Next(&start, &length, &host));
  EXPECT_EQ(start, kFlash);
  EXPECT_EQ(length, 0x800u);
  EXPECT_FALSE(search.Next(&start, &length, &host));  // not before the answer
  const std::vector<DiffRange> ranges = search.Ranges();
  ASSERT_EQ(ranges.size(), 1u);
  EXPECT_EQ(ranges[0].first, kFlash);
  EXPECT_EQ(ranges[0].last, kFlash + 0xFFF);
}

}  // namespace
}  // namespace halvor
