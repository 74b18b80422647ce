// Four simulated bootloaders programmed at once, one engine, worker and
// session driver each, as a production station does: a fault on one device
// ends its run with the right failure and leaves every other flash equal to
// the image.
#include <gtest/gtest.h>

#include <cctype>
#include <thread>

#include "hex/hex_source.h"
#include "link/hid_link.h"
#include "link/removal_fanout.h"
#include "protocol/session_driver.h"
#include "sim/sim_backend.h"
#include "util/flash.h"
#include "util/hex_writer.h"
#include "util/temp_file.h"

namespace halvor {
namespace {

class CQuietView : public ISessionView {
 public:
  void AppendLog(const std::string&) override {}
  void ClearLog() override {}
};

// A firmware of several batches: an 04 record, a gap, a short last line.
std::string Firmware() {
  std::vector<std::string> lines = {test::Linear(0x1D00)};
  for (int i = 0; i < 40; ++i) {
    std::vector<uint8_t> data(16);
    for (int j = 0; j < 16; ++j) data[j] = static_cast<uint8_t>(i * 13 + j * 7);
    lines.push_back(test::HexLine(0, static_cast<uint16_t>(i * 16 + (i >= 20 ? 0x100 : 0)), data));
  }
  lines.push_back(test::HexLine(0, 0x1000, {0xDE, 0xAD, 0x01}));
  lines.push_back(test::EndOfFile());
  return test::WriteFile(test::Lines(lines), "devices_firmware.hex");
}

// Programs the interface at `port` through an engine of its own, up to a
// matching verification (no start command), and says how it ended.
SessionOutcome ProgramAt(CSimBackend& sim, const CClock& clock, CRemovalFanout& removals,
                         const std::string& port, const std::string& hexPath) {
  CLoaderEngine engine(sim, clock);
  CQuietView view;
  CSession session(engine, view);
  session.set_start_application(false);
  if (!engine.LoadHexPath(hexPath) || !session.CheckProgram()) return SessionOutcome::None;
  HidOpenResult opened = engine.link().Open(TargetVendorId, TargetProductId, {"", port, true});
  if (opened.status != HidOpenStatus::Opened) return SessionOutcome::None;
  CSessionDriver driver(engine, session, removals.Source());
  return driver.Run(RunGoal::Program).outcome;
}

struct Case {
  const char* fault;
  int device;  // the one it hits
  SessionOutcome end;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.fault; }

class SimDevicesEngineTest : public testing::TestWithParam<Case> {};

TEST_P(SimDevicesEngineTest, FourAtOnce_FaultyOneFailsOthersMatchTheImage) {
  const Case& c = GetParam();
  const std::string hex = Firmware();
  CHexSource source;
  ASSERT_TRUE(source.LoadPath(hex));
  source.BuildImage();
  const std::vector<uint8_t> image = source.FlashImage().Bytes();

  SimOptions options;
  options.devices = 4;
  options.other_devices = 2;
  std::string error;
  ASSERT_TRUE(ParseSimFaults({c.fault}, &options.faults, &error)) << error;
  CScaledClock clock(20);
  CSimBackend sim(clock, options);
  CRemovalFanout removals(sim);

  SessionOutcome ends[5] = {};
  std::vector<std::thread> runs;
  for (int k = 1; k <= 4; ++k) {
    runs.emplace_back(
        [&, k] { ends[k] = ProgramAt(sim, clock, removals, sim.DeviceInfo(k).port, hex); });
  }
  for (std::thread& t : runs) t.join();

  for (int k = 1; k <= 4; ++k) {
    SCOPED_TRACE(testing::Message() << "device " << k);
    const SessionOutcome expected = k == c.device ? c.end : SessionOutcome::Verified;
    EXPECT_EQ(ends[k], expected);
    // Byte for byte: the flash holds the image exactly when the run says so.
    EXPECT_THAT(sim.Flash(k), test::SameFlashIf(expected == SessionOutcome::Verified, image));
    EXPECT_EQ(sim.Stats(k).opens, 1u);
  }
  // Only a device that left is missing from the list.
  EXPECT_EQ(sim.Enumerate().size(), c.end == SessionOutcome::DeviceGone ? 5u : 6u);
}

INSTANTIATE_TEST_SUITE_P(OneFaultyOfFour, SimDevicesEngineTest,
                         testing::Values(Case{"corrupt-write=2@3", 3, SessionOutcome::VerifyFailed},
                                         Case{"silent@2", 2, SessionOutcome::NoResponse},
                                         Case{"vanish-after=4@4", 4, SessionOutcome::DeviceGone},
                                         Case{"drop-reply=3@1", 1,
                                              SessionOutcome::Verified}),  // a re-send saves it
                         [](const testing::TestParamInfo<Case>& info) {
                           std::string name = info.param.fault;
                           for (char& ch : name) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace halvor
