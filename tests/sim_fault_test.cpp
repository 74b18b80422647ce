/*
 * Tests the simulator's fault options from both ends. It checks the text form that a SimFault is
 * parsed from and printed back to, and what a host talking to the simulated device actually
 * observes under each fault. The parser tests cover several things: accepted spellings must come
 * back unchanged from SimFaultText, rejected ones must set a reason, lists stop at the first bad
 * entry, and every row of kSimFaultKinds must round-trip. The parameterized suite parses one fault
 * string into SimOptions before the CSimHost is built, so the fault is in force from the first
 * frame. It then runs that case's check against the host.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <thread>

#include "common/crc16.h"
#include "protocol/commands.h"
#include "sim/sim_interface.h"
#include "util/sim_host.h"

namespace halvor {
namespace {

using test::Bytes;
using test::CSimHost;
using test::Program;
using test::Record;

// The reply payload a default-configured host gets for a version request: the command code, then
// major 1 and minor 2.
const Bytes kVersion{CMD_VERSION, 1, 2};

TEST(ParseSimFault, AcceptedFormsRoundTrip) {
  struct Case {
    const char* text;
    SimFault::Kind kind;
    uint32_t k, ms;
    // Defaults to 0 so that rows without an "@n" suffix need not spell it out.
    uint32_t device = 0;
  };
  // Each text here is also the exact spelling SimFaultText must produce, so "late-reply=1:0" keeps
  // its zero delay, and 4294967295 is the largest count that parses (one more is rejected below).
  const Case cases[] = {
      {"drop-reply=3", SimFault::Kind::DropReply, 3, 0},
      {"corrupt-reply=1", SimFault::Kind::CorruptReply, 1, 0},
      {"late-reply=2:500", SimFault::Kind::LateReply, 2, 500},
      {"late-reply=1:0", SimFault::Kind::LateReply, 1, 0},
      {"split-replies", SimFault::Kind::SplitReplies, 0, 0},
      {"silent", SimFault::Kind::Silent, 0, 0},
      {"vanish-after=4", SimFault::Kind::VanishAfter, 4, 0},
      {"boot-after=30", SimFault::Kind::BootAfter, 30, 0},
      {"corrupt-write=2", SimFault::Kind::CorruptWrite, 2, 0},
      {"garbage", SimFault::Kind::Garbage, 0, 0},
      {"deny-open=4294967295", SimFault::Kind::DenyOpen, 4294967295u, 0},
      {"silent@2", SimFault::Kind::Silent, 0, 0, 2},
      {"late-reply=2:500@3", SimFault::Kind::LateReply, 2, 500, 3},
      {"drop-reply=1@16", SimFault::Kind::DropReply, 1, 0, 16},
  };
  for (const Case& c : cases) {
    SimFault fault{};
    std::string error;
    // Stops at the first unparsable text so that the field checks never run on a fault left at its
    // zero state.
    ASSERT_TRUE(ParseSimFault(c.text, &fault, &error)) << c.text << ": " << error;
    EXPECT_EQ(fault.kind, c.kind) << c.text;
    EXPECT_EQ(fault.k, c.k) << c.text;
    EXPECT_EQ(fault.ms, c.ms) << c.text;
    EXPECT_EQ(fault.device, c.device) << c.text;
    EXPECT_EQ(SimFaultText(fault), c.text);
  }
}

TEST(ParseSimFault, RejectedFormsSayWhy) {
  // Covers missing, empty, extra or non-numeric arguments, a zero count, a count past 32 bits,
  // wrong letter case, a trailing space, and malformed or repeated "@" device suffixes; "silent@0"
  // shows that device 0 cannot be named explicitly.
  const char* bad[] = {"",
                       "drop",
                       "drop-reply",
                       "drop-reply=",
                       "drop-reply=0",
                       "drop-reply=-1",
                       "drop-reply=x1",
                       "drop-reply=4294967296",
                       "late-reply=2",
                       "late-reply=2:",
                       "late-reply=:5",
                       "silent=1",
                       "garbage=",
                       "Silent",
                       "deny-open=1 ",
                       "silent@0",
                       "silent@",
                       "silent@x",
                       "silent@-1",
                       "silent@2@3",
                       "@2",
                       "drop-reply@2",
                       "drop-reply=1@"};
  for (const char* text : bad) {
    SimFault fault{};
    std::string error;
    EXPECT_FALSE(ParseSimFault(text, &fault, &error)) << text;
    // A rejection alone is not enough: each one must also leave a non-empty reason.
    EXPECT_FALSE(error.empty()) << text;
  }
}

// A list is read in order and stops at the first bad entry, naming it.
TEST(ParseSimFault, ListStopsAtTheFirstBadEntry) {
  std::vector<SimFault> faults;
  std::string error;
  EXPECT_TRUE(ParseSimFaults({"silent", "drop-reply=2"}, &faults, &error));
  ASSERT_EQ(faults.size(), 2u);
  EXPECT_EQ(faults[1].kind, SimFault::Kind::DropReply);
  faults.clear();
  // "garbage" is parsed and kept before "drop-reply=0" fails, so one fault remains and "bogus" is
  // never read; the error starts with the quoted bad entry, which rfind(..., 0) checks by
  // returning 0 only for a match at the start.
  EXPECT_FALSE(ParseSimFaults({"garbage", "drop-reply=0", "bogus"}, &faults, &error));
  EXPECT_EQ(faults.size(), 1u);
  EXPECT_EQ(error.rfind("'drop-reply=0': ", 0), 0u) << error;
}

// Every kind in the table has a name that reads back as that kind.
TEST(ParseSimFault, EveryKindInTheTableRoundTrips) {
  // Both arguments are first set (k=7, ms=9), then those the kind does not take are cleared, so
  // the printed text carries only what that kind's form allows and parsing must recover the same
  // values.
  for (const SimFaultKind& k : kSimFaultKinds) {
    SimFault fault{k.kind, 7, 9};
    if (k.arg == SimFaultKind::Arg::None) fault = {k.kind};
    if (k.arg == SimFaultKind::Arg::Count) fault.ms = 0;
    if (k.arg == SimFaultKind::Arg::Ms) fault.k = 0;
    SimFault back{};
    std::string error;
    ASSERT_TRUE(ParseSimFault(SimFaultText(fault), &back, &error)) << k.name << ": " << error;
    EXPECT_EQ(back.kind, k.kind);
    EXPECT_EQ(back.k, fault.k);
    EXPECT_EQ(back.ms, fault.ms);
    EXPECT_STREQ(SimFaultName(k.kind), k.name);
  }
}

// One scenario per fault, each showing what the host gets to see.
struct FaultCase {
  const char* fault;
  std::function<void(CSimHost&)> check;
};

// Lets gtest print the fault text, rather than the struct's raw bytes, in test names and failure
// messages.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.fault; }

class SimFaultTest : public testing::TestWithParam<FaultCase> {};

TEST_P(SimFaultTest, ObservableEffect) {
  SimOptions options;
  SimFault fault{};
  std::string error;
  // The fault must be in the options before the host is constructed, because the host is built
  // from those options.
  ASSERT_TRUE(ParseSimFault(GetParam().fault, &fault, &error)) << error;
  options.faults.push_back(fault);
  CSimHost host(options);
  GetParam().check(host);
}

// Reads up to four 64-byte reports, waiting up to 100 ms for each and stopping at the first read
// that is not Ok. It then cuts from the first 0x01 to the first 0x04 after it, without decoding,
// so a frame with a bad CRC is still returned.
Bytes RawReplyFrame(CSimHost& host) {
  // The reply's wire bytes from SOH to EOT, whatever their CRC.
  Bytes all;
  uint8_t report[64];
  for (int i = 0; i < 4; ++i) {
    size_t got = 0;
    if (host.device_->Read(report, 64, 100, &got) != IoStatus::Ok) break;
    all.insert(all.end(), report, report + got);
  }
  auto soh = std::find(all.begin(), all.end(), 0x01);
  auto eot = std::find(soh, all.end(), 0x04);
  // With no SOH, soh is already end, so the EOT search also fails and the result is empty; eot + 1
  // keeps the EOT byte.
  return eot == all.end() ? Bytes{} : Bytes(soh, eot + 1);
}

const FaultCase kFaultCases[] = {
    {"drop-reply=2",
     [](CSimHost& h) {
       EXPECT_EQ(h.Ask({CMD_VERSION}), kVersion);
       // Only the second frame's reply is dropped: the frames before and after it are answered.
       EXPECT_EQ(h.Ask({CMD_VERSION}), Bytes{});
       EXPECT_EQ(h.Ask({CMD_VERSION}), kVersion);
     }},
    {"corrupt-reply=1",
     [](CSimHost& h) {
       ASSERT_TRUE(h.Send({CMD_VERSION}));
       Bytes raw = RawReplyFrame(h);
       // A whole frame that answers the request, but its CRC is wrong.
       ASSERT_GE(raw.size(), 6u) << test::Hex(raw);
       // The frame differs from the correct encoding, and the decoder refuses to mark it ready, so
       // the damage is caught by the CRC; the next Ask shows that only the first reply was hit.
       EXPECT_NE(raw, EncodeFrame(kVersion));
       FrameDecoder decoder;
       decoder.Decode(raw.data(), raw.size());
       EXPECT_FALSE(decoder.ready());
       EXPECT_EQ(h.Ask({CMD_VERSION}), kVersion);
     }},
    {"late-reply=1:500",
     [](CSimHost& h) {
       const uint32_t sent = h.clock_.NowMs();
       // The 1500 ms wait leaves room for the 500 ms delay, measured on the host's clock.
       EXPECT_EQ(h.Ask({CMD_VERSION}, 1500), kVersion);
       EXPECT_GE(h.clock_.NowMs() - sent, 500u);
       // Only that frame's reply is late: the next one is there at once.
       ASSERT_TRUE(h.Send({CMD_VERSION}));
       EXPECT_EQ(h.Reply(0), kVersion);
     }},
    {"split-replies",
     [](CSimHost& h) {
       ASSERT_TRUE(h.Send({CMD_VERSION}));
       uint8_t first[64], second[64];
       size_t got = 0;
       // Both reads must yield a report, since the frame is spread over two.
       ASSERT_EQ(h.device_->Read(first, 64, 100, &got), IoStatus::Ok);
       ASSERT_EQ(h.device_->Read(second, 64, 100, &got), IoStatus::Ok);
       // The frame starts in the first report and ends in the second.
       EXPECT_NE(std::find(first, first + 64, 0x01), first + 64);
       EXPECT_EQ(std::find(first, first + 64, 0x04), first + 64);
       FrameDecoder decoder;
       decoder.Decode(first, 64);
       EXPECT_FALSE(decoder.ready());
       // Only after the second report does the decoder have the whole frame, and it yields the
       // ordinary version payload.
       decoder.Decode(second, 64);
       ASSERT_TRUE(decoder.ready());
       EXPECT_EQ(Bytes(decoder.buffer(), decoder.buffer() + decoder.payload_length()), kVersion);
     }},
    {"silent",
     [](CSimHost& h) {
       EXPECT_EQ(h.Ask({CMD_VERSION}), Bytes{});
       // A type-04 base of 0x1D00 plus a data byte at offset 0 lands on flash index 0, so the
       // write is visible even though no reply comes.
       EXPECT_EQ(h.Ask(Program({Record(4, 0, {0x1D, 0x00}), Record(0, 0, {0x77})})), Bytes{});
       EXPECT_EQ(h.sim_.Flash()[0], 0x77);  // deaf, not dead: the command took effect
       EXPECT_EQ(h.sim_.Stats().replies, 0u);
     }},
    {"vanish-after=2",
     [](CSimHost& h) {
       EXPECT_EQ(h.Ask({CMD_VERSION}), kVersion);
       // The second frame is the one after which the device vanishes, so its erase request gets no
       // reply.
       EXPECT_TRUE(h.Send({CMD_ERASE}));
       EXPECT_EQ(h.Reply(), Bytes{});
       EXPECT_FALSE(h.sim_.DevicePresent());
       EXPECT_EQ(h.sim_.TakeRemovals(), std::vector<std::string>{h.sim_.TargetPath()});
       uint8_t report[64];
       size_t got = 0;
       // The handle opened before the device vanished now fails its reads.
       EXPECT_EQ(h.device_->Read(report, 64, 100, &got), IoStatus::Error);
       // It does not come back on its own.
       uint32_t gone = h.clock_.NowMs();
       // Waits three restart periods of host time, in 1 ms real-time steps, to show that the
       // device stays gone rather than coming back as it does after a restart.
       while (h.clock_.NowMs() - gone < 3 * CSimBackend::kRestartMs) {
         std::this_thread::sleep_for(std::chrono::milliseconds(1));
       }
       EXPECT_FALSE(h.sim_.DevicePresent());
       EXPECT_TRUE(h.sim_.Enumerate().empty());
     }},
    {"boot-after=2",
     [](CSimHost& h) {
       // Version requests are answered only from the third one on, while the erase in between is
       // answered at once.
       EXPECT_EQ(h.Ask({CMD_VERSION}), Bytes{});
       EXPECT_EQ(h.Ask({CMD_ERASE}), Bytes{CMD_ERASE});  // only version requests are ignored
       EXPECT_EQ(h.Ask({CMD_VERSION}), Bytes{});
       EXPECT_EQ(h.Ask({CMD_VERSION}), kVersion);
     }},
    {"corrupt-write=2",
     [](CSimHost& h) {
       // Two 16-byte program frames of zeros fill flash offsets 0x00 to 0x1F; exactly one of those
       // 32 bytes must differ afterwards.
       ASSERT_EQ(h.Ask({CMD_ERASE}), Bytes{CMD_ERASE});
       Bytes data(16, 0x00);
       ASSERT_EQ(h.Ask(Program({Record(4, 0, {0x1D, 0x00}), Record(0, 0x00, data)})),
                 Bytes{CMD_PROGRAM});
       ASSERT_EQ(h.Ask(Program({Record(0, 0x10, data)})), Bytes{CMD_PROGRAM});
       Bytes flash = h.sim_.Flash();
       int wrong = 0;
       for (int i = 0; i < 32; ++i) wrong += flash[i] != 0x00;
       EXPECT_EQ(wrong, 1);
       Bytes expected(32, 0x00);
       Bytes r = h.Ask(test::VerifyRequest(0x9D000000, 32));
       // A verify reply is the code byte followed by the CRC, low byte first; it must differ from
       // the CRC of 32 zero bytes.
       ASSERT_EQ(r.size(), 3u);
       uint16_t crc = Crc16(expected.data(), expected.size());
       EXPECT_NE(r[1] | (r[2] << 8), crc);
     }},
    {"garbage",
     [](CSimHost& h) {
       // Unasked reports show up while nothing is sent (they come every 20
       // to 80 ticks; the budget is only there so that a fault ends the test)...
       uint8_t report[64];
       size_t got = 0;
       uint32_t unasked = 0;
       const uint32_t start = h.clock_.NowMs();
       // The test ends once three unasked reports have arrived, or after 100000 ms of host time if
       // they never come.
       while (unasked < 3 && h.clock_.NowMs() - start < 100000) {
         if (h.device_->Read(report, 64, 100, &got) == IoStatus::Ok) ++unasked;
       }
       EXPECT_EQ(unasked, 3u);
       EXPECT_GE(h.sim_.Stats().garbage_reports, unasked);
       // ...yet a host that re-sends still gets its answer.
       Bytes reply;
       // Up to ten tries, each waiting 2000 ms, because noise can stand in the way of a single
       // ask.
       for (int i = 0; i < 10 && reply != kVersion; ++i) reply = h.Ask({CMD_VERSION}, 2000);
       EXPECT_EQ(reply, kVersion);
       // However long the host looks away, only a few reports of noise wait
       // for it: the reply queues right behind them and is never crowded out.
       h.clock_.SleepMs(900);
       ASSERT_TRUE(h.Send({CMD_VERSION}));
       Bytes wanted = EncodeFrame(kVersion);
       // One report carrying the reply: its frame padded with 0xFF to 64 bytes.
       wanted.resize(64, 0xFF);
       size_t position = 0;
       // position is the 1-based index of the report carrying the reply; at most kGarbageWaiting
       // noise reports may come before it.
       for (size_t i = 1; i <= 2 * CSimInterface::kGarbageWaiting && position == 0; ++i) {
         if (h.device_->Read(report, 64, 100, &got) == IoStatus::Ok &&
             test::Of(report, 64) == wanted)
           position = i;
       }
       EXPECT_GE(position, 1u);
       EXPECT_LE(position, CSimInterface::kGarbageWaiting + 1);
     }},
    {"deny-open=2",
     [](CSimHost& h) {
       // The fixture's own open was the first.
       EXPECT_EQ(h.device_, nullptr);
       OpenError error = OpenError::None;
       // The second open is refused with AccessDenied, and the third succeeds with no error, so
       // two denials are counted.
       EXPECT_EQ(h.sim_.Open(h.sim_.TargetPath(), &error), nullptr);
       EXPECT_EQ(error, OpenError::AccessDenied);
       auto device = h.sim_.Open(h.sim_.TargetPath(), &error);
       ASSERT_NE(device, nullptr);
       EXPECT_EQ(error, OpenError::None);
       EXPECT_EQ(h.sim_.Stats().denied_opens, 2u);
     }},
    {"arrive-after=500",
     [](CSimHost& h) {
       // Not plugged in yet: not listed, not to be opened.
       EXPECT_EQ(h.device_, nullptr);
       // Before the arrival time the target is not listed at all.
       EXPECT_TRUE(h.sim_.Enumerate().empty());
       h.clock_.SleepMs(600);
       // Then there, as a new device comes: no removal notice before it,
       // no restart counted, and it answers.
       ASSERT_EQ(h.sim_.Enumerate().size(), 1u);
       EXPECT_TRUE(h.sim_.TakeRemovals().empty());
       OpenError error = OpenError::None;
       // The host must open the device itself, since the fixture's own open found nothing.
       h.device_ = h.sim_.Open(h.sim_.TargetPath(), &error);
       ASSERT_NE(h.device_, nullptr);
       EXPECT_EQ(h.Ask({CMD_VERSION}), kVersion);
       // An arrival is not a restart, so no reset is counted.
       EXPECT_EQ(h.sim_.Stats().resets, 0u);
     }},
};

INSTANTIATE_TEST_SUITE_P(EachFault, SimFaultTest, testing::ValuesIn(kFaultCases),
                         [](const testing::TestParamInfo<FaultCase>& info) {
                           // Builds the test name from the fault text up to its '=', turning each
                           // non-alphanumeric into '_': "late-reply=1:500" gives "late_reply". The
                           // cast keeps isalnum defined for bytes above 127, and names stay unique
                           // only while each kind appears once.
                           std::string name;
                           for (const char* p = info.param.fault; *p && *p != '='; ++p) {
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace halvor
