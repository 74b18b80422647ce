// Whole program runs against the simulated bootloader, through the same
// command the CLI runs: the device's flash must equal the host's image, and
// every fault must end in a verified success or the right failure.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <sstream>

#include "cli/device_commands.h"
#include "hex/hex_source.h"
#include "link/access_advice.h"
#include "protocol/notify_queue.h"
#include "protocol/session.h"
#include "sim/sim_backend.h"
#include "util/flash.h"
#include "util/hex_writer.h"
#include "util/notices.h"
#include "util/temp_file.h"
#include "util/text.h"

namespace halvor {
namespace {

using ::testing::HasSubstr;

using test::CliRun;
using test::HexLine;
using test::ImageOf;
using test::LastLine;
using test::ReadBytes;
using test::SameFlash;

CliRun Program(const std::string& hexPath, std::vector<std::string> faults,
               const std::string& flashOut = "", double wait = 0, bool force = false) {
  cli::DeviceOptions o;
  o.sim.simulate = true;
  o.force = force;
  o.sim.faults = std::move(faults);
  o.sim.speed = 50;  // the erase's 5-second re-send interval takes 100 ms
  o.sim.flash_out = flashOut;
  o.wait_seconds = wait;
  std::ostringstream out, err;
  int code = cli::RunProgram(hexPath, o, out, err);
  return {code, out.str(), err.str()};
}

// A firmware of a few batches with the features real files have: an 04
// record, a gap, a short last line, the end record.
std::string Firmware() {
  std::vector<std::string> lines = {test::Linear(0x1D00)};
  for (int i = 0; i < 40; ++i) {
    std::vector<uint8_t> data(16);
    for (int j = 0; j < 16; ++j) data[j] = static_cast<uint8_t>(i * 16 + j * 7);
    lines.push_back(HexLine(0, static_cast<uint16_t>(i * 16 + (i >= 20 ? 0x100 : 0)), data));
  }
  lines.push_back(HexLine(0, 0x1000, {0xDE, 0xAD, 0x01}));
  lines.push_back(test::EndOfFile());
  return test::WriteFile(test::Lines(lines, "\r\n"), "firmware.hex");
}

TEST(EndToEnd, FlashEqualsImageForFilesOfEveryKind) {
  std::vector<std::string> files = {Firmware()};
  for (const char* name :
       {"objcopy_1d000101.hex", "srec_9d000000.hex", "srec_two_regions.hex", "srec_32_per_line.hex",
        "srec_255_per_line.hex", "objcopy_start_address.hex", "srec_crlf_start.hex"})
    files.push_back(std::string(HALVOR_TEST_DATA) + "/" + name);
  for (const auto& file : files) {
    std::string flash_out = test::WriteFile("", "flash.bin");
    CliRun r = Program(file, {}, flash_out);
    ASSERT_EQ(r.code, 0) << file << "\n" << r.out << r.err;
    EXPECT_EQ(LastLine(r.out), "Verification successfull. Starting application");
    std::vector<uint8_t> flash = ReadBytes(flash_out);
    ASSERT_EQ(flash.size(), 0x500000u);
    EXPECT_THAT(flash, SameFlash(ImageOf(file))) << file;
  }
}

// With --pack the device must end up with exactly the flash it gets without
// it, for files of every shape: runs, gaps, odd lengths, 64 KiB boundaries
// of the address field and of the address, address records of both kinds
// (02 under the device's shift by 8), records over one another and out of
// order, end records in the middle, empty data records, records already
// long, and a file whose counts are off (which is then sent as it stands).
TEST(EndToEnd, PackedTransferLeavesTheSameFlash) {
  auto bytes = [](size_t n, int seed) {
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed * 31 + i * 7 + (i >> 3));
    return b;
  };
  auto data = [&](uint16_t at, size_t n, int seed) { return HexLine(0, at, bytes(n, seed)); };
  auto segment = [](uint16_t value) {
    return HexLine(2, 0, {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)});
  };
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    bool fewer_frames;
  };
  std::vector<Case> cases;
  {
    Case c{"a run of 16-byte records", {test::Linear(0x1D00)}, true};
    for (int i = 0; i < 300; ++i) c.lines.push_back(data(static_cast<uint16_t>(i * 16), 16, i));
    cases.push_back(c);
  }
  {
    Case c{"gaps and odd lengths", {test::Linear(0x1D01)}, true};
    uint16_t at = 3;
    for (int i = 0; i < 120; ++i) {
      const size_t n = 1 + (i * 5) % 33;
      c.lines.push_back(data(at, n, i));
      at = static_cast<uint16_t>(at + n + (i % 9 == 0 ? 7 : 0));
    }
    cases.push_back(c);
  }
  {
    Case c{"across 64 KiB boundaries", {test::Linear(0x1D02)}, true};
    for (uint32_t at = 0xFE00; at < 0x10000; at += 16) c.lines.push_back(data(at, 16, at));
    c.lines.push_back(test::Linear(0x1D03));
    for (uint32_t at = 0; at < 0x200; at += 16) c.lines.push_back(data(at, 16, at + 1));
    // A record that runs past the end of its address field, and one past it.
    c.lines.push_back(data(0xFFF8, 16, 3));
    c.lines.push_back(data(0x0008, 16, 4));
    cases.push_back(c);
  }
  {
    Case c{"02 records, shifted by 8, then 04 again", {segment(0x0180)}, false};
    for (uint32_t at = 0x7F00; at < 0x8100; at += 16) c.lines.push_back(data(at, 16, at));
    c.lines.push_back(segment(0xFFFF));
    c.lines.push_back(data(0xFFF0, 16, 9));
    c.lines.push_back(test::Linear(0x1D04));
    for (uint32_t at = 0; at < 0x400; at += 32) c.lines.push_back(data(at, 32, at));
    cases.push_back(c);
  }
  {
    Case c{"over one another and out of order", {test::Linear(0x1D05)}, false};
    for (int round = 0; round < 3; ++round) {
      for (int i = 15; i >= 0; --i) {
        c.lines.push_back(data(static_cast<uint16_t>(i * 24 + round * 8), 24, round * 100 + i));
      }
    }
    cases.push_back(c);
  }
  {
    Case c{"end record in the middle, empty data records", {test::Linear(0x1D06)}, true};
    for (int i = 0; i < 64; ++i) {
      c.lines.push_back(data(static_cast<uint16_t>(i * 16), 16, i));
      if (i == 20) c.lines.push_back(HexLine(0, static_cast<uint16_t>(i * 16 + 16), {}));
      if (i == 40) {
        c.lines.push_back(test::EndOfFile());
        c.lines.push_back(test::Linear(0x1D06));
      }
    }
    cases.push_back(c);
  }
  {
    Case c{"records of 255 bytes", {test::Linear(0x1D07)}, false};
    for (int i = 0; i < 20; ++i) c.lines.push_back(data(static_cast<uint16_t>(i * 255), 255, i));
    cases.push_back(c);
  }
  {
    Case c{"a record whose count is off", {test::Linear(0x1D08)}, false};
    for (int i = 0; i < 40; ++i) c.lines.push_back(data(static_cast<uint16_t>(i * 16), 16, i));
    c.lines[10] = ":10" + c.lines[10].substr(3, c.lines[10].size() - 3 - 8);  // 4 bytes short
    cases.push_back(c);
  }

  auto run = [](const std::string& file, bool pack, std::string* flash, std::string* bus) {
    cli::DeviceOptions o;
    o.sim.simulate = true;
    o.sim.speed = 50;
    o.no_start = true;
    o.pack = pack;
    // Overlaps, data outside the window and a count that is off are on
    // purpose here: the check would turn those files down.
    o.force = true;
    *flash = test::WriteFile("", pack ? "packed.bin" : "plain.bin");
    *bus = test::WriteFile("", pack ? "packed.bus" : "plain.bus");
    o.sim.flash_out = *flash;
    o.sim.bus_time = *bus;
    std::ostringstream out, err;
    const int code = cli::RunProgram(file, o, out, err);
    return CliRun{code, out.str(), err.str()};
  };
  auto frames = [](const std::string& bus) {
    std::ifstream in(bus);
    std::string line;
    std::getline(in, line);
    const size_t at = line.find("frames=");
    return at == std::string::npos ? -1 : std::stoi(line.substr(at + 7));
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.lines.push_back(test::EndOfFile());
    const std::string file = test::WriteFile(test::Lines(c.lines), "pack.hex");
    std::string plain_flash, plain_bus, packed_flash, packed_bus;
    const CliRun plain = run(file, false, &plain_flash, &plain_bus);
    const CliRun packed = run(file, true, &packed_flash, &packed_bus);
    EXPECT_EQ(plain.code, packed.code) << plain.err << packed.err;
    EXPECT_EQ(LastLine(plain.out), LastLine(packed.out));
    EXPECT_THAT(ReadBytes(plain_flash), SameFlash(ReadBytes(packed_flash)));
    EXPECT_LE(frames(packed_bus), frames(plain_bus));
    if (c.fewer_frames) {
      // Program batches: every frame but the version, erase and verify ones.
      EXPECT_LT(2 * (frames(packed_bus) - 3), frames(plain_bus) - 3);
    }
    if (std::string(c.what) == "a record whose count is off") {
      EXPECT_THAT(packed.err, HasSubstr("sent as they stand"));
      EXPECT_EQ(frames(packed_bus), frames(plain_bus));
    } else {
      EXPECT_EQ(plain.code, 0) << plain.out << plain.err;
    }
  }
  // The files of other tools too.
  for (const char* name :
       {"objcopy_1d000101.hex", "srec_9d000000.hex", "srec_two_regions.hex", "srec_32_per_line.hex",
        "srec_255_per_line.hex", "objcopy_start_address.hex", "srec_crlf_start.hex"}) {
    SCOPED_TRACE(name);
    const std::string file = std::string(HALVOR_TEST_DATA) + "/" + name;
    std::string plain_flash, plain_bus, packed_flash, packed_bus;
    const CliRun plain = run(file, false, &plain_flash, &plain_bus);
    const CliRun packed = run(file, true, &packed_flash, &packed_bus);
    ASSERT_EQ(plain.code, 0) << plain.err;
    ASSERT_EQ(packed.code, 0) << packed.err;
    EXPECT_THAT(ReadBytes(packed_flash), SameFlash(ImageOf(file)));
    EXPECT_THAT(ReadBytes(plain_flash), SameFlash(ReadBytes(packed_flash)));
  }
}

struct FaultCase {
  std::vector<std::string> faults;
  int code;
  const char* last_line;
};

void PrintTo(const FaultCase& c, std::ostream* os) {
  *os << "faults:";
  for (const auto& f : c.faults) *os << " " << f;
  *os << " -> exit " << c.code;
}

class FaultTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultTest, EndsInVerifiedSuccessOrTheRightFailure) {
  const FaultCase& c = GetParam();
  std::string file = Firmware();
  std::string flash_out = test::WriteFile("", "fault.bin");
  CliRun r = Program(file, c.faults, flash_out);
  EXPECT_EQ(r.code, c.code) << r.out << r.err;
  EXPECT_EQ(LastLine(r.out), c.last_line) << r.out;
  if (r.code == 0) {
    EXPECT_THAT(ReadBytes(flash_out), SameFlash(ImageOf(file)));
  } else {
    EXPECT_NE(r.err, "");
  }
}

const char* kOk = "Verification successfull. Starting application";
const char* kNoResponse = "No Response from the device. Operation failed";

// Frames: 1 version, 2 erase, 3.. the program batches, then verify, start.
INSTANTIATE_TEST_SUITE_P(
    Faults, FaultTest,
    ::testing::Values(
        FaultCase{{}, 0, kOk}, FaultCase{{"drop-reply=1"}, 0, kOk},
        FaultCase{{"drop-reply=2"}, 0, kOk}, FaultCase{{"drop-reply=4"}, 0, kOk},
        FaultCase{{"corrupt-reply=3"}, 0, kOk}, FaultCase{{"late-reply=2:6000"}, 0, kOk},
        FaultCase{{"late-reply=4:700"}, 0, kOk}, FaultCase{{"split-replies"}, 0, kOk},
        FaultCase{{"boot-after=5"}, 0, kOk}, FaultCase{{"garbage"}, 0, kOk},
        FaultCase{{"silent"}, 4, kNoResponse},
        FaultCase{{"drop-reply=2", "drop-reply=3", "drop-reply=4"}, 4, kNoResponse},
        // The wrong byte is where the batch's first record goes.
        FaultCase{{"corrupt-write=1"}, 1, "Differs at 0x9D000000-0x9D0000FF"},
        FaultCase{{"corrupt-write=3"}, 1, "Differs at 0x9D000200-0x9D0002FF"},
        FaultCase{{"vanish-after=4"}, 5, "Programming did not complete. Operation failed"},
        FaultCase{{"vanish-after=1"}, 5, "Please reset device and invoke bootloader"}),
    [](const ::testing::TestParamInfo<FaultCase>& info) {
      std::string name = std::to_string(info.index);
      for (const auto& f : info.param.faults) name += "_" + f;
      if (info.param.faults.empty()) name += "_none";
      for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      return name;
    });

// A device that leaves mid-run is reported as gone, not as silent, even when
// the clock runs so fast that the verdict on the unanswered request comes
// before the run has looked for removal notices.
// A byte-order mark and blanks after the records' digits belong to no
// record: the device ends up with what the clean file gives.
TEST(EndToEnd, ByteOrderMarkAndTrailingBlanksProgramLikeTheCleanTwin) {
  const std::string clean = Firmware();
  std::string twin = "\xEF\xBB\xBF";
  std::istringstream lines(test::ReadFile(clean));
  for (std::string line; std::getline(lines, line);) twin += line + " \t\r\n";  // line keeps its CR
  const std::string flash_out = test::WriteFile("", "flash.bin");
  CliRun r = Program(test::WriteFile(twin, "twin.hex"), {}, flash_out);
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(LastLine(r.out), "Verification successfull. Starting application");
  EXPECT_THAT(ReadBytes(flash_out), SameFlash(ImageOf(clean)));
}

TEST(EndToEnd, DeviceGoneEvenWhenTheVerdictComesFirst) {
  for (const char* vanish : {"vanish-after=2", "vanish-after=4"}) {
    for (int i = 0; i < 5; ++i) {  // a race: a few tries make a miss show
      cli::DeviceOptions o;
      o.sim.simulate = true;
      o.sim.faults = {vanish};
      o.sim.speed = 5000;
      std::ostringstream out, err;
      EXPECT_EQ(cli::RunProgram(Firmware(), o, out, err), 5) << vanish << "\n"
                                                             << out.str() << err.str();
      EXPECT_THAT(err.str(), HasSubstr("went away"));
    }
  }
}

// The device keeps its address base from one frame to the next, so a batch
// sent again must place its records where the first send did, even when
// the batch moves the base: here the second batch would hold the last
// record of one section and the opening of the next, with no end record to
// reset the base afterwards (a file the check turns down, sent as it stands).
TEST(EndToEnd, ResentBatchPlacesItsRecordsAsTheFirstSendDid) {
  std::vector<std::string> lines = {test::Linear(0x1D00)};
  for (int i = 0; i < 11; ++i) {
    lines.push_back(HexLine(0, static_cast<uint16_t>(i * 16), std::vector<uint8_t>(16, 0x11)));
  }
  lines.push_back(test::Linear(0x1D01));
  for (int i = 0; i < 5; ++i) {
    lines.push_back(HexLine(0, static_cast<uint16_t>(i * 16), std::vector<uint8_t>(16, 0x22)));
  }
  const std::string file = test::WriteFile(test::Lines(lines), "sections.hex");
  for (const char* fault : {"drop-reply=4", "corrupt-reply=4", "late-reply=4:750"}) {
    const std::string flash_out = test::WriteFile("", "sections.bin");
    CliRun r = Program(file, {fault}, flash_out, 0, /*force=*/true);
    EXPECT_EQ(r.code, 0) << fault << "\n" << r.out << r.err;
    EXPECT_THAT(ReadBytes(flash_out), SameFlash(ImageOf(file))) << fault;
  }
}

// A node that refuses for a moment (udev has not set its rights yet) is
// retried; one that keeps refusing is not "not found": exit 6 and one line
// with its path and the rule.
TEST(EndToEnd, AccessDeniedIsRetriedThenNamesThePathAndTheRule) {
  CliRun r = Program(Firmware(), {"deny-open=3"});
  EXPECT_EQ(r.code, 0) << r.err;
  r = Program(Firmware(), {"deny-open=1000"});
  EXPECT_EQ(r.code, 6);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, PermissionProblemText(CSimBackend::kTargetPath) + "\n");
}

// Paths are UTF-8 whatever the system's own encoding: a file named in Greek
// or Japanese is opened, written and recorded under its own name, and two
// names that differ only in such letters are two files (in Windows' ANSI
// code page both would read as "?.hex" and the audit file be refused as the
// input).
TEST(EndToEnd, NamesInAnyScriptAreOpenedWrittenAndRecorded) {
  const std::string hex = test::WriteFile(test::ReadFile(Firmware()), "\u03b1-\u30d5\u30a1.hex");
  const std::string audit = test::WriteFile("", "\u03b2-\u76e3\u67fb.hex");
  const std::string flash_out = test::WriteFile("", "\u03c6\u03bb\u03b1\u03c2.bin");
  cli::DeviceOptions o;
  o.sim.simulate = true;
  o.sim.speed = 50;
  o.sim.flash_out = flash_out;
  o.audit = audit;
  std::ostringstream out, err;
  ASSERT_EQ(cli::RunProgram(hex, o, out, err), 0) << err.str();
  EXPECT_THAT(test::ReadBytes(flash_out), SameFlash(ImageOf(hex)));
  EXPECT_THAT(test::ReadFile(audit), HasSubstr("\u03b1-\u30d5\u30a1.hex\""));

  // The input itself under another spelling is still refused.
  o.audit = hex.substr(0, hex.rfind("\u03b1")) + "./" + "\u03b1-\u30d5\u30a1.hex";
  std::ostringstream out2, err2;
  EXPECT_EQ(cli::RunProgram(hex, o, out2, err2), 2);
  EXPECT_THAT(err2.str(), HasSubstr("--audit names the input file"));
}

// doctor gives this platform's advice for a device that may not be opened
// (the udev rule on Linux, the program holding it on Windows), and its one
// line names the device.
TEST(EndToEnd, DoctorGivesThePlatformsAdviceForADeviceItMayNotOpen) {
  cli::DeviceOptions o;
  o.sim.simulate = true;
  o.sim.faults = {"deny-open=1"};
  std::ostringstream out, err;
  EXPECT_EQ(cli::RunDoctor(o, out, err), 6);
  EXPECT_THAT(out.str(), HasSubstr("present but not accessible"));
  EXPECT_THAT(out.str(), HasSubstr(AccessAdviceText()));
  EXPECT_EQ(err.str(), PermissionProblemText(CSimBackend::kTargetPath) + "\n");
}

TEST(EndToEnd, NothingToProgramTouchesNoDevice) {
  std::string comments = test::WriteFile("; nothing\n\n", "comments.hex");
  CliRun r = Program(comments, {});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(LastLine(r.out), "Hex file has no records");
  std::string outside =
      test::WriteFile(test::Lines({HexLine(0, 0, {1, 2}), test::EndOfFile()}), "outside.hex");
  r = Program(outside, {});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(LastLine(r.out), "Hex file has no data for the program flash");
  r = Program("/nonexistent/x.hex", {});
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err, "");
}

// What a terminal shows of text that mixes lines and redraws after '\r':
// each row as it ends up, without trailing blanks.
std::vector<std::string> Screen(const std::string& text) {
  std::vector<std::string> rows(1);
  size_t column = 0;
  for (char c : text) {
    std::string& row = rows.back();
    if (c == '\n') {
      rows.emplace_back();
      column = 0;
    } else if (c == '\r') {
      column = 0;
    } else {
      if (column < row.size()) {
        row[column] = c;
      } else {
        row += c;
      }
      ++column;
    }
  }
  for (std::string& row : rows) row.erase(row.find_last_not_of(' ') + 1);
  return rows;
}

// On a terminal, stdout's log lines and stderr's bar share one screen: the
// bar is taken off before every line and put back after it, names its
// phase and reaches 100 %, and is gone when the run ends.
TEST(EndToEnd, ProgressBarNeverSharesALineWithALogLine) {
  cli::DeviceOptions o;
  o.sim.simulate = true;
  o.sim.usb_timing = true;
  o.sim.speed = 5;
  o.output.terminal = true;
  std::ostringstream screen;  // stdout and stderr on one terminal
  ASSERT_EQ(cli::RunProgram(Firmware(), o, screen, screen), 0) << screen.str();
  const std::vector<std::string> rows = Screen(screen.str());
  EXPECT_THAT(
      rows, testing::ElementsAre("Opened sim:HidRaw-7A31-0005 (port 1-1.1, serial SIM0001)",
                                 "Please reset device and invoke bootloader", "Device connected",
                                 "Bootloader Firmware Version: 1.2", "Flash Erased. Programming...",
                                 "Programming completed. Verifying...",
                                 "Verification successfull. Starting application", ""));
  const std::string full = std::string(30, '#');
  for (const char* phase : {"connect", "erase", "program", "verify", "start"}) {
    EXPECT_THAT(screen.str(), HasSubstr(std::string("\r") + phase + " [" + full + "] 100%"));
  }
}

// Progress while the worker chains batches against the device on a modelled
// bus: records read against lines, never back, never past the total. (The
// worker tests show it moving batch by batch.)
TEST(EndToEnd, ProgressDuringEraseAndProgramming) {
  CScaledClock clock(20);
  SimOptions so;
  so.usb_timing = true;  // a modelled erase time and bus speed keep the run observable
  CSimBackend sim(clock, so);
  CNotifyQueue queue;  // outlives the engine, whose worker posts to it
  CLoaderEngine engine(sim, clock);
  std::vector<std::string> lines = {test::Linear(0x1D00)};
  for (int i = 0; i < 400; ++i)
    lines.push_back(HexLine(0, static_cast<uint16_t>(i * 16), std::vector<uint8_t>(16, 0x5A)));
  lines.push_back(test::EndOfFile());
  ASSERT_TRUE(engine.LoadHexPath(test::WriteFile(test::Lines(lines), "progress.hex")));
  ASSERT_TRUE(engine.OpenLink(TargetVendorId, TargetProductId));
  engine.StartWorker(&queue);
  engine.Build(CMD_ERASE, kRetryErase);
  uint32_t cur = 0, total = 0;
  engine.GetProgress(cur, total);
  EXPECT_EQ(total, 3u);  // attempts of the erase
  ASSERT_THAT(queue.Take(std::chrono::seconds(5)), test::IsReply(CMD_ERASE));
  engine.Build(CMD_PROGRAM, kRetryBatch);
  std::optional<LoaderNote> note;
  uint32_t before = 0;
  while (!(note = queue.Take(std::chrono::milliseconds(2)))) {
    engine.GetProgress(cur, total);
    EXPECT_EQ(total, lines.size());
    EXPECT_GE(cur, before);
    EXPECT_LE(cur, total);
    before = cur;
  }
  EXPECT_THAT(note, test::IsReply(CMD_PROGRAM));
  engine.GetProgress(cur, total);
  EXPECT_EQ(cur, lines.size());
}

}  // namespace
}  // namespace halvor
