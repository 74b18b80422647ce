// Four simulated bootloaders programmed at once, one engine and one worker
// each, as a production station does: a fault on one device ends its run
// with the right failure and leaves every other flash equal to the image.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <thread>

#include "hex/hex_source.h"
#include "link/hid_link.h"
#include "protocol/notify_queue.h"
#include "protocol/session.h"
#include "sim/sim_backend.h"
#include "util/hex_writer.h"
#include "util/temp_file.h"

namespace halvor {
namespace {

enum class RunEnd { Verified, VerifyFailed, NoResponse, Gone, Stuck };

const char* Name(RunEnd end) {
  switch (end) {
    case RunEnd::Verified:
      return "verified";
    case RunEnd::VerifyFailed:
      return "verify failed";
    case RunEnd::NoResponse:
      return "no response";
    case RunEnd::Gone:
      return "gone";
    case RunEnd::Stuck:
      return "stuck";
  }
  return "?";
}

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
RunEnd ProgramAt(CSimBackend& sim, const CClock& clock, const std::string& port,
                 const std::string& hexPath) {
  CNotifyQueue queue;  // outlives the engine's worker
  CLoaderEngine engine(sim, clock);
  CQuietView view;
  CSession session(engine, view);
  session.set_start_application(false);
  if (!engine.LoadHexPath(hexPath) || !session.CheckProgram()) return RunEnd::Stuck;
  HidOpenResult opened = engine.link().Open(TargetVendorId, TargetProductId, {"", port, true});
  if (opened.status != HidOpenStatus::Opened) return RunEnd::Stuck;
  engine.StartWorker(&queue);
  session.RequestVersion();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    // Removal notices are shared by every run on this backend; the device's
    // own failing reads tell this run alone that it went away.
    if (engine.link().ReadsFailingFor(CHidLink::kGoneAfterFailingMs)) return RunEnd::Gone;
    std::optional<LoaderNote> note = queue.Take(std::chrono::milliseconds(10));
    if (!note) continue;
    const bool answered = note->message == WM_LOADER_RESPONSE;
    if (!answered && engine.link().LastReadStatus() == IoStatus::Error) return RunEnd::Gone;
    switch (answered ? session.OnLoaderResponse(note->wParam, note->data)
                     : session.OnLoaderNoResponse(note->wParam)) {
      case SessionOutcome::Connected:
        session.StartErase();
        break;
      case SessionOutcome::Verified:
        return RunEnd::Verified;
      case SessionOutcome::VerifyFailed:
        return RunEnd::VerifyFailed;
      case SessionOutcome::NoResponse:
        return RunEnd::NoResponse;
      case SessionOutcome::ProgramFailed:
        return RunEnd::Stuck;
      default:
        break;
    }
  }
  return RunEnd::Stuck;
}

struct Case {
  const char* fault;
  int device;  // the one it hits
  RunEnd end;
};

class SimDevicesEngineTest : public testing::TestWithParam<Case> {};

TEST_P(SimDevicesEngineTest, FourAtOnce_FaultyOneFailsOthersMatchTheImage) {
  const Case& c = GetParam();
  const std::string hex = Firmware();
  CHexSource source;
  ASSERT_TRUE(source.LoadPath(hex));
  source.BuildImage();
  const std::vector<uint8_t> image = source.FlashImage();

  SimOptions options;
  options.devices = 4;
  options.other_devices = 2;
  SimFault fault;
  std::string error;
  ASSERT_TRUE(ParseSimFault(c.fault, &fault, &error)) << error;
  options.faults.push_back(fault);
  CScaledClock clock(20);
  CSimBackend sim(clock, options);

  RunEnd ends[5] = {};
  std::vector<std::thread> runs;
  for (int k = 1; k <= 4; ++k) {
    runs.emplace_back([&, k] { ends[k] = ProgramAt(sim, clock, sim.DeviceInfo(k).port, hex); });
  }
  for (std::thread& t : runs) t.join();

  for (int k = 1; k <= 4; ++k) {
    SCOPED_TRACE(testing::Message() << "device " << k);
    const RunEnd expected = k == c.device ? c.end : RunEnd::Verified;
    EXPECT_STREQ(Name(ends[k]), Name(expected));
    // Byte for byte: the flash holds the image exactly when the run says so.
    EXPECT_EQ(sim.Flash(k) == image, expected == RunEnd::Verified);
    EXPECT_EQ(sim.Stats(k).opens, 1u);
  }
  // Only a device that left is missing from the list, and only its node was
  // announced as removed.
  const bool gone = c.end == RunEnd::Gone;
  EXPECT_EQ(sim.Enumerate().size(), gone ? 5u : 6u);
  EXPECT_EQ(sim.TakeRemovals(),
            gone ? std::vector<std::string>{sim.DevicePath(c.device)} : std::vector<std::string>{});
}

void PrintTo(const Case& c, std::ostream* os) { *os << c.fault; }

INSTANTIATE_TEST_SUITE_P(OneFaultyOfFour, SimDevicesEngineTest,
                         testing::Values(Case{"corrupt-write=2@3", 3, RunEnd::VerifyFailed},
                                         Case{"silent@2", 2, RunEnd::NoResponse},
                                         Case{"vanish-after=4@4", 4, RunEnd::Gone},
                                         Case{"drop-reply=3@1", 1,
                                              RunEnd::Verified}),  // a re-send saves it
                         [](const testing::TestParamInfo<Case>& info) {
                           std::string name = info.param.fault;
                           for (char& ch : name) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace halvor
