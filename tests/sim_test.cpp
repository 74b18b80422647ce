#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <random>
#include <thread>

#include "common/crc16.h"
#include "link/access_advice.h"
#include "link/hid_link.h"
#include "protocol/commands.h"
#include "protocol/loader_engine.h"
#include "protocol/notify_queue.h"
#include "sim/sim_device.h"
#include "sim/sim_flash.h"
#include "util/flash.h"
#include "util/manual_clock.h"
#include "util/sim_host.h"
#include "util/wakes.h"

namespace halvor {
namespace {

using ::testing::HasSubstr;

using test::Bytes;
using test::CSimHost;
using test::Program;
using test::Record;
using test::VerifyRequest;

constexpr uint32_t kFlash = 0x9D000000;
constexpr uint32_t kFlashSize = 0x500000;

Bytes Seq(size_t n, uint8_t first = 1) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(first + i);
  return b;
}

// CRC over the device's address space as the test itself lays it out:
// `flash` for the window, 0xFF anywhere else.
uint16_t ExpectedCrc(const Bytes& flash, uint64_t start, uint64_t length) {
  Bytes range;
  for (uint64_t a = start; a < start + length; ++a) {
    bool inside = a >= kFlash && a < uint64_t{kFlash} + kFlashSize;
    range.push_back(inside ? flash[a - kFlash] : 0xFF);
  }
  return Crc16(range.data(), range.size());
}

TEST(SimDevice, Version_AnswersCodeAndBothVersionBytes) {
  SimOptions options;
  options.version_major = 1;
  options.version_minor = 200;
  CSimHost host(options);
  EXPECT_EQ(host.Ask({CMD_VERSION}), (Bytes{CMD_VERSION, 1, 200}));
  EXPECT_EQ(host.Ask({0x07}), Bytes{});  // unknown code: no answer
  EXPECT_EQ(host.Ask({CMD_VERSION}), (Bytes{CMD_VERSION, 1, 200}));
  SimStats stats = host.sim_.Stats();
  EXPECT_EQ(stats.frames, 3u);
  EXPECT_EQ(stats.frames_by_code[CMD_VERSION], 2u);
  EXPECT_EQ(stats.frames_by_code[0x07], 1u);
  EXPECT_EQ(stats.replies, 2u);
}

TEST(SimDevice, EraseProgramVerify_FlashAndCrcMatchAnIndependentLayout) {
  CSimHost host;
  ASSERT_EQ(host.Ask({CMD_ERASE}), Bytes{CMD_ERASE});
  Bytes a = Seq(16, 0x00), b = Seq(8, 0xF0);  // 0x01/0x04/0x10 get stuffed on the wire
  ASSERT_EQ(
      host.Ask(Program({Record(4, 0, {0x1D, 0x00}), Record(0, 0x0000, a), Record(0, 0x0020, b)})),
      Bytes{CMD_PROGRAM});
  // The linear base set by the first batch still holds in the second.
  ASSERT_EQ(host.Ask(Program({Record(0, 0x0100, {0xAB, 0xCD}), Record(1, 0, {})})),
            Bytes{CMD_PROGRAM});

  Bytes expected(kFlashSize, 0xFF);
  std::copy(a.begin(), a.end(), expected.begin());
  std::copy(b.begin(), b.end(), expected.begin() + 0x20);
  expected[0x100] = 0xAB;
  expected[0x101] = 0xCD;
  EXPECT_THAT(host.sim_.Flash(), test::SameFlash(expected));
  EXPECT_EQ(host.DeviceCrc(kFlash, 0x104), ExpectedCrc(expected, kFlash, 0x104));

  // Erase brings every byte back to 0xFF.
  ASSERT_EQ(host.Ask({CMD_ERASE}), Bytes{CMD_ERASE});
  EXPECT_THAT(host.sim_.Flash(), test::SameFlash(Bytes(kFlashSize, 0xFF)));
}

// The device places records by the same rules as the host's image: a type-02
// value is shifted by 8, 02 and 04 clear each other's base, any other type
// clears both, and bit 31 is set on every address.
TEST(SimDevice, Program_RecordAddressingRules) {
  struct Case {
    const char* name;
    std::vector<Bytes> records;
    uint32_t address;  // where the 4 data bytes 11 22 33 44 land; 0 = nowhere in flash
  };
  const Bytes data{0x11, 0x22, 0x33, 0x44};
  const Case cases[] = {
      {"linear base", {Record(4, 0, {0x1D, 0x00}), Record(0, 0x1234, data)}, 0x9D001234},
      {"bit 31 is set", {Record(4, 0, {0x1D, 0x00}), Record(0, 0x0010, data)}, 0x9D000010},
      {"already high", {Record(4, 0, {0x9D, 0x02}), Record(0, 0x0010, data)}, 0x9D020010},
      {"04 clears the segment base",
       {Record(2, 0, {0x10, 0x00}), Record(4, 0, {0x1D, 0x00}), Record(0, 0x0010, data)},
       0x9D000010},
      {"02 clears the linear base",
       {Record(4, 0, {0x1D, 0x00}), Record(2, 0, {0x00, 0x01}), Record(0, 0x0010, data)},
       0},  // 0x80000110: outside the flash
      {"01 clears both bases",
       {Record(4, 0, {0x1D, 0x00}), Record(1, 0, {}), Record(0, 0x0010, data)},
       0},
      {"03 clears both bases too",
       {Record(4, 0, {0x1D, 0x00}), Record(3, 0, {0, 0, 0, 0}), Record(0, 0x0010, data)},
       0},
      {"offset at the top of a 64K page",
       {Record(4, 0, {0x1D, 0x00}), Record(0, 0xFFFE, data)},
       0x9D00FFFE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CSimHost host;
    ASSERT_EQ(host.Ask({CMD_ERASE}), Bytes{CMD_ERASE});
    Bytes payload{CMD_PROGRAM};
    for (const Bytes& r : c.records) payload.insert(payload.end(), r.begin(), r.end());
    ASSERT_EQ(host.Ask(payload), Bytes{CMD_PROGRAM});
    Bytes expected(kFlashSize, 0xFF);
    if (c.address != 0)
      std::copy(data.begin(), data.end(), expected.begin() + (c.address - kFlash));
    EXPECT_THAT(host.sim_.Flash(), test::SameFlash(expected));
  }
}

TEST(SimDevice, Program_PartialRecords_OnlyBytesPresentInsideFlash) {
  CSimHost host;
  ASSERT_EQ(host.Ask({CMD_ERASE}), Bytes{CMD_ERASE});
  // The last record says 16 bytes but the frame ends after 5 of them.
  Bytes cut = Record(0, 0x0040, Seq(16, 0x30));
  cut.resize(4 + 5);
  Bytes payload = Program({Record(4, 0, {0x1D, 0x00}), cut});
  ASSERT_EQ(host.Ask(payload), Bytes{CMD_PROGRAM});
  // A record straddling the end of the window and one below it.
  ASSERT_EQ(host.Ask(Program({Record(4, 0, {0x1D, 0x4F}), Record(0, 0xFFFC, Seq(8, 0xA0)),
                              Record(4, 0, {0x1C, 0xFF}), Record(0, 0xFFFE, Seq(4, 0xC0))})),
            Bytes{CMD_PROGRAM});
  // A frame cut inside a record header.
  ASSERT_EQ(host.Ask({CMD_PROGRAM, 0x04, 0x00}), Bytes{CMD_PROGRAM});

  Bytes expected(kFlashSize, 0xFF);
  for (int i = 0; i < 5; ++i) expected[0x40 + i] = static_cast<uint8_t>(0x30 + i);
  for (int i = 0; i < 4; ++i) expected[kFlashSize - 4 + i] = static_cast<uint8_t>(0xA0 + i);
  expected[0] = 0xC2;  // 0x9CFFFFFE + 2
  expected[1] = 0xC3;
  EXPECT_THAT(host.sim_.Flash(), test::SameFlash(expected));
}

TEST(SimDevice, Verify_RangesInsideAcrossAndOutsideTheWindow) {
  CSimHost host;
  ASSERT_EQ(host.Ask({CMD_ERASE}), Bytes{CMD_ERASE});
  ASSERT_EQ(host.Ask(Program({Record(4, 0, {0x1D, 0x00}), Record(0, 0x0000, Seq(32, 0x40)),
                              Record(4, 0, {0x1D, 0x4F}), Record(0, 0xFFF0, Seq(16, 0x80))})),
            Bytes{CMD_PROGRAM});
  Bytes flash = host.sim_.Flash();
  struct Case {
    uint32_t start, length;
  };
  const Case cases[] = {
      {kFlash, 32},                   // inside
      {kFlash + 3, 5},                // unaligned inside
      {kFlash - 8, 24},               // starts below the window
      {kFlash + kFlashSize - 8, 16},  // runs past its end
      {0x10000000, 64},               // wholly outside
      {0xFFFFFFF0, 0x20},             // wraps past 0xFFFFFFFF: 0xFF, not address 0
      {kFlash, 0},                    // empty range
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.start << "+" << c.length);
    EXPECT_EQ(host.DeviceCrc(c.start, c.length), ExpectedCrc(flash, c.start, c.length));
  }
  // The largest range a request can name is answered at once, without
  // allocating or walking four gigabytes byte by byte.
  host.DeviceCrc(0, 0xFFFFFFFF);
  // A verify request too short to carry a range goes unanswered.
  EXPECT_EQ(host.Ask({CMD_VERIFY, 0, 0, 0, 0x9D}), Bytes{});
}

// The device reassembles frames however the bytes fall into reports: a DLE
// as the last byte of a report, several frames in one report, noise between
// frames, and frames up to 1000 bytes on the wire.
TEST(SimDevice, Receive_FramesAcrossReportBoundaries) {
  CSimHost host;
  ASSERT_EQ(host.Ask({CMD_ERASE}), Bytes{CMD_ERASE});

  // Find data whose frame has a DLE at index 63, the last byte of the first report.
  Bytes payload;
  for (uint8_t at = 0; at < 60 && payload.empty(); ++at) {
    Bytes data(60, 0x22);
    data[at] = 0x10;
    Bytes p = Program({Record(4, 0, {0x1D, 0x00}), Record(0, 0x0200, data)});
    Bytes wire = EncodeFrame(p);
    if (wire.size() > 64 && wire[63] == 0x10 && wire[62] != 0x10) payload = p;
  }
  ASSERT_FALSE(payload.empty());
  EXPECT_EQ(host.Ask(payload), Bytes{CMD_PROGRAM});
  EXPECT_EQ(host.sim_.Flash()[0x200], 0x22);

  // Two frames in one report, with noise before, between and after.
  Bytes stream{0xFF, 0x04, 0x10};
  for (const Bytes& p : {Bytes{CMD_VERSION}, Bytes{CMD_VERSION}}) {
    Bytes w = EncodeFrame(p);
    stream.insert(stream.end(), w.begin(), w.end());
    stream.push_back(0x55);
  }
  ASSERT_TRUE(test::SendStream(*host.device_, stream));
  EXPECT_EQ(host.Reply(), (Bytes{CMD_VERSION, 1, 2}));
  EXPECT_EQ(host.Reply(), (Bytes{CMD_VERSION, 1, 2}));

  // The version frame (01 10 01 21 10 10 04) starting at every offset near a
  // report's end, so each of its bytes, the DLEs included, falls last.
  for (size_t offset = 57; offset < 64; ++offset) {
    Bytes shifted(offset, 0xFF);
    Bytes w = EncodeFrame({CMD_VERSION});
    shifted.insert(shifted.end(), w.begin(), w.end());
    ASSERT_TRUE(test::SendStream(*host.device_, shifted));
    EXPECT_EQ(host.Reply(), (Bytes{CMD_VERSION, 1, 2})) << offset;
  }
  EXPECT_EQ(host.sim_.Stats().bad_frames, 0u);
}

TEST(SimDevice, Receive_ThousandByteFrameAcceptedLongerOneDropped) {
  CSimHost host;
  ASSERT_EQ(host.Ask({CMD_ERASE}), Bytes{CMD_ERASE});
  // Records full of bytes that must be stuffed, until the frame is as long
  // as the host ever sends.
  Bytes payload = Program({Record(4, 0, {0x1D, 0x00})});
  Bytes expected(kFlashSize, 0xFF);
  uint16_t address = 0;
  auto append = [&](const Bytes& data) {
    Bytes r = Record(0, address, data);
    Bytes longer = payload;
    longer.insert(longer.end(), r.begin(), r.end());
    if (EncodeFrame(longer).size() > 1000) return false;
    payload = longer;
    std::copy(data.begin(), data.end(), expected.begin() + address);
    address = static_cast<uint16_t>(address + data.size());
    return true;
  };
  while (append({0x10, 0x01, 0x04, 0x10})) {
  }
  for (size_t fill = 12; fill > 0 && !append(Bytes(fill, 0x22)); --fill) {
  }
  ASSERT_GE(EncodeFrame(payload).size(), 999u);
  EXPECT_EQ(host.Ask(payload), Bytes{CMD_PROGRAM});
  EXPECT_THAT(host.sim_.Flash(), test::SameFlash(expected));

  // Far past the device's buffer: dropped whole, and the next frame is fine.
  Bytes huge{CMD_PROGRAM};
  huge.resize(1500, 0x10);
  EXPECT_EQ(host.Ask(huge), Bytes{});
  EXPECT_EQ(host.sim_.Stats().bad_frames, 1u);
  EXPECT_THAT(host.sim_.Flash(), test::SameFlash(expected));
  EXPECT_EQ(host.Ask({CMD_VERSION}), (Bytes{CMD_VERSION, 1, 2}));
}

TEST(SimDevice, Receive_BadCrcEmptyAndTruncatedFrames_NoReplyNoEffect) {
  CSimHost host;
  Bytes bad = EncodeFrame({CMD_ERASE});
  bad[2] ^= 0x01;
  const Bytes streams[] = {
      bad,
      {0x01, 0x00, 0x00, 0x04},        // empty payload, CRC 0000
      {0x01, 0x04},                    // nothing at all
      {0x01, 0x02, 0x42, 0x20},        // no EOT
      {0x10, 0x01, 0x02, 0x42, 0x20},  // an escaped SOH starts nothing
  };
  for (const Bytes& s : streams) {
    ASSERT_TRUE(test::SendStream(*host.device_, s));
    EXPECT_EQ(host.Reply(150), Bytes{}) << test::Hex(s);
  }
  EXPECT_EQ(host.sim_.Stats().frames, 0u);
  EXPECT_EQ(host.Ask({CMD_VERSION}), (Bytes{CMD_VERSION, 1, 2}));
}

// Whatever frames arrive, the device answers or stays quiet; it never
// crashes, hangs or touches memory it does not own.
TEST(SimDevice, RandomFrames_NeverBreakTheDevice) {
  CSimHost host;
  std::mt19937 random(7);
  for (int i = 0; i < 400; ++i) {
    Bytes payload(1 + random() % 300);
    for (uint8_t& b : payload) b = static_cast<uint8_t>(random());
    if (payload[0] == CMD_START_APP) payload[0] = CMD_PROGRAM;
    if (i % 3 == 0) payload[0] = CMD_PROGRAM;
    if (i % 7 == 0) payload[0] = CMD_VERIFY;
    ASSERT_TRUE(host.Send(payload));
    if (i % 16 == 0) {
      Bytes raw(1 + random() % 200);
      for (uint8_t& b : raw) b = static_cast<uint8_t>(random());
      ASSERT_TRUE(test::SendStream(*host.device_, raw, 1 + random() % 64));
    }
  }
  // Whatever queued up does not stop it from answering afterwards.
  for (int i = 0; i < 200 && host.Reply(20).size() > 0; ++i) {
  }
  EXPECT_EQ(host.Ask({CMD_VERSION}, 1000), (Bytes{CMD_VERSION, 1, 2}));
}

TEST(SimDevice, StartApp_LeavesWithNoticeAndReturnsTwoSecondsLater) {
  test::CWakes wakes;  // outlives the host, whose bus may call it
  CSimHost host;
  host.sim_.SetRemovalWaker(wakes.Waker());
  ASSERT_EQ(host.Ask({CMD_ERASE}), Bytes{CMD_ERASE});
  ASSERT_EQ(host.Ask(Program({Record(4, 0, {0x1D, 0x00}), Record(0, 0, {0xAA})})),
            Bytes{CMD_PROGRAM});
  EXPECT_EQ(wakes.Count(), 0);

  const uint32_t left = host.clock_.NowMs();
  ASSERT_TRUE(host.Send({CMD_START_APP}));
  EXPECT_FALSE(host.sim_.DevicePresent());
  EXPECT_TRUE(host.sim_.Enumerate().empty());
  uint8_t buffer[64];
  size_t got = 0;
  EXPECT_EQ(host.device_->Read(buffer, 64, 100, &got), IoStatus::Error);
  Bytes report(65, 0xFF);
  report[0] = 0;
  EXPECT_EQ(host.device_->Write(report.data(), report.size()), IoStatus::Error);
  OpenError error;
  EXPECT_EQ(host.sim_.Open(host.sim_.TargetPath(), &error), nullptr);
  EXPECT_EQ(error, OpenError::NotFound);

  // The bus wakes the front end on the thread the device left on.
  EXPECT_EQ(wakes.Count(), 1);
  EXPECT_EQ(host.sim_.TakeRemovals(), std::vector<std::string>{host.sim_.TargetPath()});
  EXPECT_TRUE(host.sim_.TakeRemovals().empty());

  while (!host.sim_.DevicePresent()) std::this_thread::sleep_for(std::chrono::microseconds(200));
  EXPECT_GE(host.clock_.NowMs() - left, CSimBackend::kRestartMs);
  EXPECT_EQ(host.sim_.Stats().resets, 1u);
  // The old handle stays dead; a new one talks to the bootloader, flash kept.
  EXPECT_EQ(host.device_->Read(buffer, 64, 0, &got), IoStatus::Error);
  host.device_ = host.sim_.Open(host.sim_.TargetPath(), &error);
  ASSERT_NE(host.device_, nullptr);
  EXPECT_EQ(host.Ask({CMD_VERSION}), (Bytes{CMD_VERSION, 1, 2}));
  EXPECT_EQ(host.sim_.Flash()[0], 0xAA);
}

// The tick count wraps every 49.7 days; delays that span the wrap still last
// exactly as long.
TEST(SimDevice, DelaysAcrossTheTickWrap) {
  SimOptions options;
  options.faults.push_back({SimFault::Kind::LateReply, 1, 300});
  CSimHost host(options, 100, 0xFFFFFFFFu - 150);
  uint32_t sent = host.clock_.NowMs();
  EXPECT_EQ(host.Ask({CMD_VERSION}, 1000), (Bytes{CMD_VERSION, 1, 2}));
  EXPECT_GE(host.clock_.NowMs() - sent, 300u);

  CSimHost again({}, 100, 0xFFFFFFFFu - 1000);
  const uint32_t left = again.clock_.NowMs();
  ASSERT_TRUE(again.Send({CMD_START_APP}));
  EXPECT_FALSE(again.sim_.DevicePresent());
  while (!again.sim_.DevicePresent()) std::this_thread::sleep_for(std::chrono::microseconds(200));
  EXPECT_GE(again.clock_.NowMs() - left, CSimBackend::kRestartMs);
}

TEST(SimBackend, OtherDevices_ListedBeforeTheTargetAndInert) {
  SimOptions options;
  options.other_devices = 3;
  CScaledClock clock(100);
  CSimBackend sim(clock, options);
  auto list = sim.Enumerate();
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list.back().path, sim.TargetPath());
  EXPECT_EQ(list.back().vendor_id, TargetVendorId);
  EXPECT_EQ(list.back().product_id, TargetProductId);
  for (size_t i = 0; i + 1 < list.size(); ++i) {
    EXPECT_FALSE(list[i].vendor_id == TargetVendorId && list[i].product_id == TargetProductId);
    EXPECT_NE(list[i].path, sim.TargetPath());
    OpenError error;
    auto other = sim.Open(list[i].path, &error);
    ASSERT_NE(other, nullptr);
    Bytes report = Bytes(65, 0xFF);
    report[0] = 0;
    EXPECT_EQ(other->Write(report.data(), report.size()), IoStatus::Ok);
    uint8_t buffer[64];
    size_t got = 0;
    EXPECT_EQ(other->Read(buffer, 64, 10, &got), IoStatus::Timeout);
  }
  // The link skips them all and lands on the target.
  CHidLink link(sim);
  ASSERT_TRUE(link.Open(TargetVendorId, TargetProductId));
  EXPECT_EQ(link.DevicePath(), sim.TargetPath());
  EXPECT_EQ(sim.Stats().opens, 1u);
}

TEST(SimBackend, WriteFlashFile_WritesTheWholeWindow) {
  CSimHost host;
  ASSERT_EQ(host.Ask({CMD_ERASE}), Bytes{CMD_ERASE});
  ASSERT_EQ(host.Ask(Program({Record(4, 0, {0x1D, 0x4F}), Record(0, 0xFFFF, {0x42})})),
            Bytes{CMD_PROGRAM});
  std::string path = testing::TempDir() + "sim_flash_" + std::to_string(getpid()) + ".bin";
  std::string error;
  ASSERT_TRUE(host.sim_.WriteFlashFile(path, &error)) << error;
  std::ifstream in(path, std::ios::binary);
  Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove(path.c_str());
  ASSERT_EQ(file.size(), kFlashSize);
  EXPECT_EQ(file.back(), 0x42);
  EXPECT_THAT(file, test::SameFlash(host.sim_.Flash()));

  EXPECT_FALSE(host.sim_.WriteFlashFile("/nonexistent-dir/flash.bin", &error));
  EXPECT_THAT(error, HasSubstr("/nonexistent-dir/flash.bin"));
}

TEST(SimBackend, UsbTiming_ReportsTakeAMillisecondAndEraseTakesTime) {
  SimOptions options;
  options.usb_timing = true;
  CSimHost host(options, 50);
  Bytes payload = Program({Record(4, 0, {0x1D, 0x00})});
  while (EncodeFrame(payload).size() <= 64 * 15) {
    Bytes r = Record(0, 0, Seq(32));
    payload.insert(payload.end(), r.begin(), r.end());
  }
  uint32_t start = host.clock_.NowMs();
  ASSERT_TRUE(host.Send(payload));  // 16 reports
  EXPECT_GE(host.clock_.NowMs() - start, 16u);
  ASSERT_EQ(host.Reply(), Bytes{CMD_PROGRAM});

  start = host.clock_.NowMs();
  ASSERT_EQ(host.Ask({CMD_ERASE}, 2000), Bytes{CMD_ERASE});
  EXPECT_GE(host.clock_.NowMs() - start, 400u);
}

// The bus model's own time: a millisecond for each report either way, the
// modelled write time of every program frame (rounded up to whole
// milliseconds) and the erase time. Faults that hold a reply back are no part
// of the model.
TEST(SimBackend, UsbTiming_ModelTimeCountsReportsAndWork) {
  SimOptions options;
  options.usb_timing = true;
  options.faults.push_back({SimFault::Kind::LateReply, 3, 30});  // the program frame
  CSimHost host(options, 50);
  ASSERT_EQ(host.Ask({CMD_VERSION}), (Bytes{CMD_VERSION, 1, 2}));
  ASSERT_EQ(host.Ask({CMD_ERASE}, 2000), Bytes{CMD_ERASE});
  // 240 bytes inside the flash take 1.2 ms to write.
  const Bytes program = Program({Record(4, 0, {0x1D, 0x00}), Record(0, 0, Seq(240))});
  const size_t program_reports = (EncodeFrame(program).size() + 63) / 64;
  ASSERT_EQ(host.Ask(program, 2000), Bytes{CMD_PROGRAM});
  const SimStats stats = host.sim_.Stats();
  EXPECT_EQ(stats.reports_in, 1u + 1u + program_reports);
  EXPECT_EQ(stats.reply_reports, 3u);
  EXPECT_EQ(stats.work_ms, CSimDevice::kEraseMs + 2u);
  EXPECT_EQ(stats.ModelMs(), stats.reports_in + 3u + CSimDevice::kEraseMs + 2u);
}

// A request built while the worker waits in a read goes out at once, not
// when the read times out, and a stop ends the read too. On a clock that
// stands still no read ever times out by itself, so without that the request
// would never be sent and the stop would never return.
TEST(SimBackend, InterruptedRead_NewRequestGoesOutAndStopReturns) {
  test::CManualClock clock;
  CSimBackend sim(clock);
  CNotifyQueue queue;
  CLoaderEngine engine(sim, clock);
  ASSERT_TRUE(engine.OpenLink(TargetVendorId, TargetProductId));
  engine.StartWorker(&queue);
  // Give the worker time to settle into its read; should it not be there
  // yet, its next read returns at once all the same.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(engine.Build(CMD_VERSION, kRetryVersion));
  const std::optional<LoaderNote> note = queue.Take(std::chrono::seconds(10));
  ASSERT_TRUE(note.has_value());
  EXPECT_EQ(note->message, WM_LOADER_RESPONSE);
  EXPECT_EQ(note->wParam, CMD_VERSION);
  EXPECT_EQ(sim.Stats().frames_by_code[CMD_VERSION], 1u);
  engine.StopWorker();
  EXPECT_FALSE(engine.HasWorker());
}

// Open retries a refusing node with backoff for a while (udev may not have
// set the rights yet), then names the node and the rule.
TEST(SimBackend, LinkThroughSim_DeniedOpenNamesRuleThenSucceeds) {
  SimOptions options;
  options.faults.push_back({SimFault::Kind::DenyOpen, 9});
  CScaledClock clock(100);
  CSimBackend sim(clock, options);
  CHidLink link(sim, clock);
  uint32_t before = clock.NowMs();
  EXPECT_FALSE(link.Open(TargetVendorId, TargetProductId));
  EXPECT_GE(clock.NowMs() - before, CHidLink::kAccessRetryMs);
  EXPECT_EQ(sim.Stats().denied_opens, 7u);  // 50, 100, 200, 400, 400, 400 ms between tries
  ASSERT_EQ(link.Problems().size(), 1u);
  EXPECT_EQ(link.Problems()[0], PermissionProblemText(sim.TargetPath()));

  ASSERT_TRUE(link.Open(TargetVendorId, TargetProductId));  // two refusals left, then open
  EXPECT_EQ(sim.Stats().denied_opens, 9u);
  EXPECT_TRUE(link.Problems().empty());
  Bytes wire = EncodeFrame({CMD_VERSION});
  EXPECT_EQ(link.Write(wire.data(), static_cast<int32_t>(wire.size())), 1);
  uint8_t report[64];
  ASSERT_EQ(link.Read(report), 64);
  FrameDecoder decoder;
  decoder.Decode(report, 64);
  ASSERT_TRUE(decoder.ready());
  EXPECT_EQ(decoder.buffer()[0], CMD_VERSION);

  // Removal notice for the path, matched whatever its letter case.
  wire = EncodeFrame({CMD_START_APP});
  link.Write(wire.data(), static_cast<int32_t>(wire.size()));
  auto removed = sim.TakeRemovals();
  ASSERT_EQ(removed.size(), 1u);
  std::string lower = removed[0];
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_NE(lower, removed[0]);
  EXPECT_TRUE(link.MatchesDevicePath(lower));
  EXPECT_EQ(link.Read(report), 0);
  EXPECT_EQ(link.LastReadStatus(), IoStatus::Error);
}

// The window thread enumerates and inspects while the worker talks.
TEST(SimBackend, ConcurrentUse_FromTwoThreads) {
  CSimHost host;
  std::atomic<bool> done{false};
  std::thread inspector([&] {
    while (!done) {
      host.sim_.Enumerate();
      host.sim_.Stats();
      host.sim_.TakeRemovals();
      host.sim_.DevicePresent();
    }
  });
  for (int i = 0; i < 50; ++i) EXPECT_EQ(host.Ask({CMD_VERSION}), (Bytes{CMD_VERSION, 1, 2}));
  EXPECT_EQ(host.sim_.Flash().size(), kFlashSize);
  done = true;
  inspector.join();
}

}  // namespace
}  // namespace halvor
