#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "common/crc16.h"
#include "common/message_format.h"
#include "common/shell_quote.h"

namespace halvor {
namespace {

TEST(Crc16, CheckValueAndKnownPayloads) {
  const std::string check = "123456789";
  EXPECT_EQ(Crc16(reinterpret_cast<const uint8_t*>(check.data()), check.size()), 0x31C3);
  const uint8_t zeros[8] = {};
  EXPECT_EQ(Crc16(zeros, sizeof zeros), 0x0000);
  EXPECT_EQ(Crc16(zeros, 0), 0x0000);
  const uint8_t one = 0x01, two = 0x02, five = 0x05;
  EXPECT_EQ(Crc16(&one, 1), 0x1021);
  EXPECT_EQ(Crc16(&two, 1), 0x2042);
  EXPECT_EQ(Crc16(&five, 1), 0x50A5);
}

// The checksum as the nibble table defines it, a byte at a time.
uint16_t NibbleCrc(const uint8_t* bytes, size_t count) {
  static const uint16_t table[16] = {0x0000, 0x1021, 0x2042, 0x3063, 0x4084, 0x50A5,
                                     0x60C6, 0x70E7, 0x8108, 0x9129, 0xA14A, 0xB16B,
                                     0xC18C, 0xD1AD, 0xE1CE, 0xF1EF};
  uint16_t c = 0;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t b = bytes[i];
    c = static_cast<uint16_t>((c << 4) ^ table[((b >> 4) ^ (c >> 12)) & 0x0F]);
    c = static_cast<uint16_t>((c << 4) ^ table[(b ^ (c >> 12)) & 0x0F]);
  }
  return c;
}

TEST(Crc16, SameAsNibbleTableAtEveryLengthAndOffset) {
  std::vector<uint8_t> data(4096 + 64);
  uint32_t x = 12345;
  for (uint8_t& b : data) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
  }
  // Every length up to a few slices, from every offset within one, so each
  // tail length meets each start alignment; then long runs.
  for (size_t offset = 0; offset < 9; ++offset) {
    for (size_t length = 0; length <= 40; ++length) {
      ASSERT_EQ(Crc16(data.data() + offset, length), NibbleCrc(data.data() + offset, length))
          << "offset " << offset << " length " << length;
    }
  }
  for (size_t length : {1000u, 4095u, 4096u}) {
    EXPECT_EQ(Crc16(data.data() + 3, length), NibbleCrc(data.data() + 3, length)) << length;
  }
  // All bytes equal to the control and erased values.
  for (uint8_t value : {uint8_t{0x00}, uint8_t{0x01}, uint8_t{0x10}, uint8_t{0xFF}}) {
    std::vector<uint8_t> run(77, value);
    EXPECT_EQ(Crc16(run.data(), run.size()), NibbleCrc(run.data(), run.size())) << int(value);
  }
}

TEST(Crc16, PiecewiseAndFillEqualWhole) {
  uint8_t data[300];
  for (int i = 0; i < 300; ++i) data[i] = static_cast<uint8_t>(i * 7 + 3);
  uint16_t whole = Crc16(data, sizeof data);
  EXPECT_EQ(Crc16Update(Crc16(data, 100), data + 100, 200), whole);
  uint8_t ff[50];
  for (auto& b : ff) b = 0xFF;
  EXPECT_EQ(Crc16UpdateFill(Crc16(data, 10), 0xFF, 50), Crc16Update(Crc16(data, 10), ff, 50));
}

TEST(Crc16, LongFillsSameAsByteByByte) {
  for (uint8_t value : {uint8_t{0xFF}, uint8_t{0x00}, uint8_t{0x5A}}) {
    for (size_t count : {0u, 1u, 255u, 256u, 257u, 1000u, 65537u}) {
      for (uint16_t seed : {uint16_t{0}, uint16_t{0x1D0F}}) {
        std::vector<uint8_t> run(count, value);
        EXPECT_EQ(Crc16UpdateFill(seed, value, count), Crc16Update(seed, run.data(), run.size()))
            << int(value) << " x " << count << " from " << seed;
      }
    }
  }
}

TEST(FormatMessage, Forms) {
  struct Case {
    const char* tmpl;
    std::vector<FormatArg> args;
    const char* want;
  } cases[] = {
      {"%1 loaded successfully", {std::string("a.hex")}, "a.hex loaded successfully"},
      {"Bootloader Firmware Version: %1!d!.%2!d!",
       {int32_t{1}, int32_t{200}},
       "Bootloader Firmware Version: 1.200"},
      {"%1!d!", {int32_t{-56}}, "-56"},
      {"0x%1!X!", {uint32_t{0x7A31}}, "0x7A31"},
      {"0x%1!X!", {uint32_t{5}}, "0x5"},
      {"0x%1!X!", {int32_t{-1}}, "0xFFFFFFFF"},
      {"\n", {}, "\r\n"},
      {"a\nb", {}, "a\r\nb"},
      {"100% sure %", {}, "100% sure %"},
      {"missing %2 arg", {std::string("x")}, "missing  arg"},
      {"%1!q!", {std::string("x")}, "x!q!"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatMessage(c.tmpl, c.args), c.want) << c.tmpl;
}

TEST(FormatMessage, DeviceNotFound) {
  EXPECT_EQ(DeviceNotFoundText(0x7A31, 0x0005),
            "USB Device with VID= 0x7A31 and PID= 0x5 is not found");
}

TEST(Clock, WrappedComparison) {
  EXPECT_TRUE(TickLater(1, 0));
  EXPECT_FALSE(TickLater(0, 0));
  EXPECT_FALSE(TickLater(0, 1));
  EXPECT_TRUE(TickLater(0x00000005u, 0xFFFFFFF0u));  // across the wrap
  EXPECT_FALSE(TickLater(0xFFFFFFF0u, 0x00000005u));
}

TEST(Clock, ScaledClockRunsFasterAndStartsWhereAsked) {
  CScaledClock clock(1000.0, 0xFFFFFF00u);
  uint32_t a = clock.NowMs();
  // Not before the start, and not far after it.
  EXPECT_FALSE(TickLater(0xFFFFFF00u, a));
  EXPECT_LT(a - 0xFFFFFF00u, 1000u);
  clock.SleepMs(1000);  // one real millisecond
  EXPECT_TRUE(TickLater(clock.NowMs(), a + 500));
  EXPECT_EQ(clock.ToReal(1000), std::chrono::milliseconds(1));
}

// A wait of UntilTick ends on the tick's edge: never before it, and never a
// whole tick longer than the ticks still to go (which a wait of ToReal from
// the truncated tick would be, less the part already passed).
TEST(Clock, UntilTickEndsOnTheTicksEdge) {
  const CSteadyClock steady;
  const CScaledClock scaled(10.0, 0xFFFFFFF0u);  // wraps within the test
  for (const CClock* clock :
       {static_cast<const CClock*>(&steady), static_cast<const CClock*>(&scaled)}) {
    for (uint32_t ahead : {1u, 3u, 20u}) {
      const uint32_t target = clock->NowMs() + ahead;
      const std::chrono::nanoseconds wait = clock->UntilTick(target);
      // Still before the target after the call, so before it during the call
      // too (one tick of the fast clock is a tenth of a millisecond, which a
      // slow clock read can use up).
      if (TickLater(target, clock->NowMs())) {
        EXPECT_GT(wait.count(), 0);
      }
      EXPECT_LE(wait, clock->ToReal(ahead));
      SleepAtLeast(wait);
      EXPECT_FALSE(TickLater(target, clock->NowMs())) << ahead;
      EXPECT_EQ(clock->UntilTick(target).count(), 0);
      EXPECT_EQ(clock->UntilTick(target - 5).count(), 0);  // long past
    }
  }
}

// A word in a hint, quoted so that pasting it gives the program that word
// whole: nothing a shell splits at or reads as its own sign is left bare.
TEST(ShellQuote, AWordThatWouldComeApartIsQuoted) {
  struct Case {
    std::string word, posix, prompt;
  } cases[] = {
      {"/srv/fw/app-1.4.hex", "/srv/fw/app-1.4.hex", "/srv/fw/app-1.4.hex"},
      {"C:\\Firmware \xC3\x98\\bad.hex", "'C:\\Firmware \xC3\x98\\bad.hex'",
       "\"C:\\Firmware \xC3\x98\\bad.hex\""},
      {"fw'n.hex", "'fw'\"'\"'n.hex'", "\"fw'n.hex\""},
      {"a&b;c|d", "'a&b;c|d'", "\"a&b;c|d\""},
      {"$HOME/*.hex", "'$HOME/*.hex'", "\"$HOME/*.hex\""},
      {"\xC3\x98.hex", "\xC3\x98.hex", "\xC3\x98.hex"},  // beyond ASCII is no sign
      {"", "''", "\"\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ShellQuoted(c.word), c.posix) << c.word;
    EXPECT_EQ(CommandPromptQuoted(c.word), c.prompt) << c.word;
  }
}

}  // namespace
}  // namespace halvor
