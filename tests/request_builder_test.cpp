// The request builder: payloads, frames, attempt counters and batching.
#include <gtest/gtest.h>

#include <map>

#include "common/crc16.h"
#include "protocol/loader_engine.h"
#include "util/bytes.h"
#include "util/hex_writer.h"
#include "util/null_backend.h"
#include "util/temp_file.h"

namespace halvor {
namespace {

using test::Bytes;
using test::HexLine;

class BuildTest : public ::testing::Test {
 protected:
  test::CNullBackend backend;
  CLoaderEngine engine{backend};

  void Load(const std::string& content) {
    std::string name =
        std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".hex";
    ASSERT_TRUE(engine.LoadHexPath(test::WriteFile(content, name)));
  }

  // Splits a staged program payload (after its code byte, before its CRC)
  // into records by their count byte.
  static std::vector<Bytes> Records(const Bytes& body) {
    std::vector<Bytes> out;
    size_t i = 1, end = body.size() - 2;
    while (i < end) {
      size_t n = 5u + body[i];
      out.emplace_back(body.begin() + i, body.begin() + std::min(i + n, end));
      i += n;
    }
    return out;
  }

  // Every batch of a program run, as the worker would chain them.
  std::vector<std::vector<Bytes>> AllBatches() {
    std::vector<std::vector<Bytes>> batches;
    for (BatchStart from = BatchStart::FromTop; engine.Build(CMD_PROGRAM, kRetryBatch, from);
         from = BatchStart::Continue) {
      Bytes body = engine.StagedBody();
      EXPECT_EQ(body[0], CMD_PROGRAM);
      uint16_t crc = Crc16(body.data(), body.size() - 2);
      EXPECT_EQ(body[body.size() - 2], static_cast<uint8_t>(crc));
      EXPECT_EQ(body[body.size() - 1], static_cast<uint8_t>(crc >> 8));
      EXPECT_LE(body.size(), CLoaderEngine::kStageCapacity);
      EXPECT_LE(engine.Request().transmit.size(), CLoaderEngine::kTransmitCapacity);
      batches.push_back(Records(body));
      if (batches.size() > 10000) break;
    }
    return batches;
  }

  static std::vector<Bytes> Flatten(const std::vector<std::vector<Bytes>>& batches) {
    std::vector<Bytes> all;
    for (const auto& b : batches) all.insert(all.end(), b.begin(), b.end());
    return all;
  }

  static Bytes RecordBytes(const std::string& line) {
    Bytes b;
    for (size_t i = 1; i + 1 < line.size(); i += 2)
      b.push_back(static_cast<uint8_t>(std::stoul(line.substr(i, 2), nullptr, 16)));
    return b;
  }
};

TEST_F(BuildTest, FixedRequests) {
  ASSERT_TRUE(engine.Build(CMD_VERSION, kRetryVersion));
  auto r = engine.Request();
  EXPECT_EQ(r.transmit, (Bytes{0x01, 0x10, 0x01, 0x21, 0x10, 0x10, 0x04}));
  EXPECT_EQ(r.attempts_left, 30);
  EXPECT_EQ(r.attempts_total, 30);
  EXPECT_EQ(r.retry_interval, 200);

  ASSERT_TRUE(engine.Build(CMD_ERASE, kRetryErase));
  EXPECT_EQ(engine.Request().transmit, (Bytes{0x01, 0x02, 0x42, 0x20, 0x04}));

  ASSERT_TRUE(engine.Build(CMD_START_APP, kRetryStartAsked));
  r = engine.Request();
  EXPECT_EQ(r.transmit, (Bytes{0x01, 0x05, 0xA5, 0x50, 0x04}));
  EXPECT_EQ(r.attempts_left, 1);
  EXPECT_EQ(r.attempts_total, 1);
  EXPECT_EQ(r.retry_interval, 10);
  // Sent once whatever the caller asks.
  ASSERT_TRUE(engine.Build(CMD_START_APP, 9, 999));
  EXPECT_EQ(engine.Request().attempts_total, 1);
  EXPECT_EQ(engine.Request().retry_interval, 10);
}

TEST_F(BuildTest, UnknownCommandsFailAndKeepCounters) {
  ASSERT_TRUE(engine.Build(CMD_ERASE, kRetryErase));
  for (uint8_t cmd : {uint8_t{0}, uint8_t{6}, uint8_t{0xFF}}) {
    EXPECT_FALSE(engine.Build(cmd, 9, 9));
    auto r = engine.Request();
    EXPECT_TRUE(r.transmit.empty());
    EXPECT_EQ(r.last_command, cmd);
    EXPECT_EQ(r.attempts_left, 3);
    EXPECT_EQ(r.attempts_total, 3);
    EXPECT_EQ(r.retry_interval, 5000);
  }
}

TEST_F(BuildTest, ProgramWithoutFileFails) {
  EXPECT_FALSE(engine.Build(CMD_PROGRAM, kRetryBatch));
  EXPECT_TRUE(engine.Request().transmit.empty());
  EXPECT_EQ(engine.Request().last_command, CMD_PROGRAM);
}

TEST_F(BuildTest, VerifyCarriesRangeAndChecksum) {
  Bytes data(16);
  for (int i = 0; i < 16; ++i) data[i] = static_cast<uint8_t>(0x10 * i + 1);
  Load(test::Lines({test::Linear(0x1D00), HexLine(0, 0, data), test::EndOfFile()}));
  ASSERT_TRUE(engine.Build(CMD_VERIFY, kRetryVerify));
  uint16_t crc = Crc16(data.data(), data.size());
  Bytes payload = {0x04,
                   0x00,
                   0x00,
                   0x00,
                   0x9D,
                   0x10,
                   0x00,
                   0x00,
                   0x00,
                   static_cast<uint8_t>(crc),
                   static_cast<uint8_t>(crc >> 8)};
  Bytes body = engine.StagedBody();
  ASSERT_EQ(body.size(), 13u);
  EXPECT_EQ(Bytes(body.begin(), body.begin() + 11), payload);
  EXPECT_EQ(engine.Request().attempts_left, 3);
}

TEST_F(BuildTest, TwentyThreeRecordsGoAsElevenElevenTwo) {
  std::vector<std::string> lines = {test::Linear(0x1D00)};
  for (int i = 0; i < 22; ++i)
    lines.push_back(HexLine(0, static_cast<uint16_t>(i * 4), {1, 2, 3, 4}));
  lines.push_back(test::EndOfFile());
  Load(test::Lines(lines));
  auto batches = AllBatches();
  ASSERT_EQ(batches.size(), 3u);
  EXPECT_EQ(batches[0].size(), 11u);
  EXPECT_EQ(batches[1].size(), 11u);
  EXPECT_EQ(batches[2].size(), 2u);
  auto all = Flatten(batches);
  ASSERT_EQ(all.size(), lines.size());
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(all[i], RecordBytes(lines[i])) << i;
}

// The device keeps its address base between frames, so a batch sent again
// must not move the base under its own data: an address record (02, 04)
// that follows data waits for the next batch, one before any data stays, and
// the end record, which only resets the base, never waits.
TEST_F(BuildTest, AddressRecordAfterDataOpensTheNextBatch) {
  const std::string data = HexLine(0, 0x10, {1, 2});
  struct Case {
    std::vector<std::string> lines;
    std::vector<size_t> batch_sizes;
  } cases[] = {
      {{test::Linear(0x1D00), data, data, test::Linear(0x1D01), data, test::EndOfFile()}, {3, 3}},
      {{data, HexLine(0x02, 0, {0x12, 0x34}), data}, {1, 2}},
      {{test::Linear(0x1D00), test::Linear(0x1D01), data, test::EndOfFile()}, {4}},
      {{data, test::EndOfFile(), test::Linear(0x1D01), data}, {2, 2}},
  };
  for (const Case& c : cases) {
    Load(test::Lines(c.lines));
    auto batches = AllBatches();
    std::vector<size_t> sizes;
    for (const auto& b : batches) sizes.push_back(b.size());
    EXPECT_EQ(sizes, c.batch_sizes) << c.lines[0] << " " << c.lines[1];
    auto all = Flatten(batches);
    ASSERT_EQ(all.size(), c.lines.size());
    for (size_t i = 0; i < c.lines.size(); ++i) EXPECT_EQ(all[i], RecordBytes(c.lines[i]));
  }
}

// Packed batches: contiguous data joined into records of at most 255 data
// bytes that never cross a 64 KiB boundary or an address record, batches
// filled up to the frame limits (checked by AllBatches) and no byte lost,
// added or moved; an address record after data still opens the next batch.
TEST_F(BuildTest, PackedBatchesJoinContiguousDataWithinTheLimits) {
  engine.set_pack(true);
  std::vector<std::string> lines = {test::Linear(0x1D00)};
  std::map<uint32_t, uint8_t> expected;  // address field plus base -> byte
  uint32_t base = 0x1D000000;
  // Bytes that need stuffing, so the frame limit binds before the stage's.
  auto add = [&](uint16_t at, size_t n, uint8_t seed) {
    Bytes d(n);
    for (size_t i = 0; i < n; ++i) d[i] = static_cast<uint8_t>((i % 3 == 0) ? 0x10 : seed + i);
    lines.push_back(HexLine(0, at, d));
    for (size_t i = 0; i < n; ++i) expected[base + at + static_cast<uint32_t>(i)] = d[i];
  };
  for (uint32_t at = 0xF000; at < 0x10000; at += 16) add(static_cast<uint16_t>(at), 16, 1);
  lines.push_back(test::Linear(0x1D01));
  base = 0x1D010000;
  for (uint32_t at = 0; at < 0x800; at += 13) add(static_cast<uint16_t>(at), 13, 7);
  add(0x0900, 3, 9);  // after a gap
  lines.push_back(test::EndOfFile());
  Load(test::Lines(lines));

  const auto batches = AllBatches();
  ASSERT_TRUE(engine.Packing());
  std::map<uint32_t, uint8_t> placed;
  base = 0;
  size_t records = 0;
  for (const auto& batch : batches) {
    EXPECT_LE(batch.size(), 11u);
    bool data_seen = false;
    for (const Bytes& r : batch) {
      ++records;
      ASSERT_GE(r.size(), 5u);
      ASSERT_EQ(r[0] + 5u, r.size());  // whole, and its count is right
      uint8_t sum = 0;
      for (uint8_t b : r) sum = static_cast<uint8_t>(sum + b);
      EXPECT_EQ(sum, 0);
      const uint16_t field = static_cast<uint16_t>(r[1] << 8 | r[2]);
      if (r[3] == 0x04) {
        EXPECT_FALSE(data_seen) << "an address record after data in one batch";
        base = static_cast<uint32_t>(r[4] << 8 | r[5]) << 16;
      } else if (r[3] == 0x00) {
        data_seen = true;
        EXPECT_LE(field + r[0], 0x10000u);
        EXPECT_EQ((base + field) >> 16, (base + field + r[0] - 1) >> 16);
        for (size_t i = 0; i < r[0]; ++i)
          placed[base + field + static_cast<uint32_t>(i)] = r[4 + i];
      }
    }
  }
  EXPECT_EQ(placed, expected);
  // 4096 + 2048 bytes in records of 16 and 13: far fewer records once joined.
  EXPECT_LT(records, (lines.size()) / 5);
  EXPECT_LT(batches.size(), 10u);
}

TEST_F(BuildTest, StuffedRecordOnTheWireCrcOverUnstuffed) {
  Load(test::Lines({HexLine(0, 0x0110, {0x01, 0x04, 0x10})}));
  ASSERT_TRUE(engine.Build(CMD_PROGRAM, kRetryBatch));
  Bytes body = engine.StagedBody();
  Bytes wire = engine.Request().transmit;
  Bytes want = {SOH};
  for (uint8_t b : body) {
    if (NeedsEscape(b)) want.push_back(DLE);
    want.push_back(b);
  }
  want.push_back(EOT);
  EXPECT_EQ(wire, want);
  EXPECT_EQ(Crc16(body.data(), body.size() - 2),
            body[body.size() - 2] | body[body.size() - 1] << 8);
}

// Lines that give no record use up one of a batch's ten further reads but
// never end a batch or the run, wherever they fall.
TEST_F(BuildTest, NonRecordLinesNeverEndTheRun) {
  std::vector<std::string> recs;
  for (int i = 0; i < 14; ++i)
    recs.push_back(HexLine(0, static_cast<uint16_t>(i), {static_cast<uint8_t>(i)}));
  // line 6 blank; then a blank and a comment at the start of the second batch
  std::vector<std::string> lines(recs.begin(), recs.begin() + 5);
  lines.push_back("");
  lines.insert(lines.end(), recs.begin() + 5, recs.begin() + 10);
  lines.push_back("");
  lines.push_back("; comment");
  lines.insert(lines.end(), recs.begin() + 10, recs.end());
  Load(std::string("\n").append(test::Lines(lines)));  // and a blank first line
  auto batches = AllBatches();
  ASSERT_EQ(batches.size(), 2u);
  // The first read skips the leading blank; of the ten further reads the
  // blank on line 7 uses one: records 0-4 and 5-9.
  EXPECT_EQ(batches[0].size(), 10u);
  auto all = Flatten(batches);
  ASSERT_EQ(all.size(), recs.size());
  for (size_t i = 0; i < recs.size(); ++i) EXPECT_EQ(all[i], RecordBytes(recs[i]));
}

// Long records: a batch closes before it would overflow the stage or the
// transmit buffer, and the record that did not fit opens the next batch.
TEST_F(BuildTest, LongRecordsNeverOverflowAndNeverDrop) {
  // Plain bytes: three 255-byte records a batch; every byte stuffed: one.
  for (auto [fill, want_batches] :
       {std::pair{uint8_t{0x55}, size_t{3}}, std::pair{uint8_t{0x10}, size_t{9}}}) {
    std::vector<std::string> recs = {test::Linear(0x1D00)};
    for (int i = 0; i < 9; ++i)
      recs.push_back(HexLine(0, static_cast<uint16_t>(i * 255), Bytes(255, fill)));
    recs.push_back(test::EndOfFile());
    Load(test::Lines(recs));
    auto batches = AllBatches();
    auto all = Flatten(batches);
    ASSERT_EQ(all.size(), recs.size()) << int(fill);
    for (size_t i = 0; i < recs.size(); ++i) EXPECT_EQ(all[i], RecordBytes(recs[i]));
    EXPECT_EQ(batches.size(), want_batches);
  }
}

TEST_F(BuildTest, HeldOverRecordIsSentAtEndOfFile) {
  std::vector<std::string> recs;
  for (int i = 0; i < 4; ++i)
    recs.push_back(HexLine(0, static_cast<uint16_t>(i * 255), Bytes(255, 0x22)));
  Load(test::Lines(recs));
  auto batches = AllBatches();
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(batches[0].size(), 3u);
  EXPECT_EQ(batches[1].size(), 1u);
}

TEST_F(BuildTest, LoadDropsHeldOverRecord) {
  std::vector<std::string> recs;
  for (int i = 0; i < 4; ++i)
    recs.push_back(HexLine(0, static_cast<uint16_t>(i * 255), Bytes(255, 0x22)));
  Load(test::Lines(recs));
  ASSERT_TRUE(engine.Build(CMD_PROGRAM, kRetryBatch));  // leaves the fourth record held over
  std::string small = HexLine(0, 0, {0xAB});
  Load(test::Lines({small}));
  ASSERT_TRUE(engine.hex().Rewind());
  ASSERT_TRUE(engine.Build(CMD_PROGRAM, kRetryBatch, BatchStart::Continue));
  EXPECT_EQ(Records(engine.StagedBody()), (std::vector<Bytes>{RecordBytes(small)}));
}

TEST_F(BuildTest, ProgressDuringProgrammingAndErase) {
  Load(test::Lines({HexLine(0, 0, {1}), HexLine(0, 1, {2}), "", test::EndOfFile()}));
  ASSERT_TRUE(engine.Build(CMD_PROGRAM, kRetryBatch));
  uint32_t cur = 99, total = 99;
  engine.GetProgress(cur, total);
  EXPECT_EQ(cur, 3u);
  EXPECT_EQ(total, 4u);
  ASSERT_TRUE(engine.Build(CMD_ERASE, kRetryErase));
  engine.GetProgress(cur, total);
  EXPECT_EQ(cur, 0u);
  EXPECT_EQ(total, 3u);
}

}  // namespace
}  // namespace halvor
