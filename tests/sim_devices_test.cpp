// Several simulated bootloaders side by side: each its own device, and a
// fault meant for one of them leaves the others alone.
#include <gtest/gtest.h>

#include "protocol/commands.h"
#include "util/flash.h"
#include "util/sim_host.h"
#include "util/temp_file.h"

namespace halvor {
namespace {

using test::Bytes;
using test::CSimHost;
using test::Program;
using test::Record;

// Expected flash images are built at this size, all 0xFF except the bytes a test programs, and
// each flash file written per device must be exactly this long.
constexpr size_t kFlashSize = CSimBackend::kFlashSize;
// The version reply the tests expect: the command byte echoed first, then 1 and 2.
const Bytes kVersion{CMD_VERSION, 1, 2};

// Parses each fault text with ParseSimFault into the options; a text that fails to parse is
// reported with the parser's own error.
SimOptions Devices(int count, std::vector<std::string> faults = {}) {
  SimOptions options;
  options.devices = count;
  for (const std::string& text : faults) {
    SimFault fault;
    std::string error;
    EXPECT_TRUE(ParseSimFault(text, &fault, &error)) << error;
    options.faults.push_back(fault);
  }
  return options;
}

// With two other devices on the bus, Enumerate lists those first and then the three simulated
// ones, whose paths gain a -2 or -3 suffix after the first.
TEST(SimDevices, ListedInFixedOrderEachWithItsOwnNodePortAndSerial) {
  SimOptions options = Devices(3);
  options.other_devices = 2;
  CScaledClock clock(100);
  CSimBackend sim(clock, options);
  ASSERT_EQ(sim.DeviceCount(), 3);
  std::vector<HidDeviceInfo> list = sim.Enumerate();
  ASSERT_EQ(list.size(), 5u);
  const char* paths[] = {"sim:HidRaw-7A31-0005", "sim:HidRaw-7A31-0005-2",
                         "sim:HidRaw-7A31-0005-3"};
  const char* ports[] = {"1-1.1", "1-1.2", "1-1.3"};
  const char* serials[] = {"SIM0001", "SIM0002", "SIM0003"};
  for (int k = 1; k <= 3; ++k) {
    SCOPED_TRACE(k);
    // Device k sits at index k + 1: device 1 at index 2, device 3 at index 4.
    const HidDeviceInfo& info = list[static_cast<size_t>(k + 1)];  // after the other two
    EXPECT_EQ(info.path, paths[k - 1]);
    EXPECT_EQ(info.port, ports[k - 1]);
    EXPECT_EQ(info.serial, serials[k - 1]);
    EXPECT_EQ(info.vendor_id, TargetVendorId);
    EXPECT_EQ(info.product_id, TargetProductId);
    EXPECT_EQ(sim.DevicePath(k), info.path);
    EXPECT_EQ(sim.DeviceInfo(k).port, info.port);
  }
  // The target path is device 1's.
  EXPECT_EQ(sim.TargetPath(), paths[0]);
  // No device 0 or 4: nothing to give, nothing to open.
  for (int k : {0, 4}) {
    EXPECT_EQ(sim.DevicePath(k), "");
    EXPECT_TRUE(sim.Flash(k).empty());
    EXPECT_FALSE(sim.DevicePresent(k));
  }
  OpenError error = OpenError::None;
  // A path one past the last device opens nothing and reports NotFound.
  EXPECT_EQ(sim.Open("sim:HidRaw-7A31-0005-4", &error), nullptr);
  EXPECT_EQ(error, OpenError::NotFound);
}

// A fault without @K applies to every device (boot-after=1: each ignores its
// first version request); vanish-after=2@2 takes device 2 alone away, with
// a notice naming it. The others answer on and keep flashes of their own.
TEST(SimDevices, FaultForOneDevice_OthersUndisturbed) {
  CSimHost host(Devices(3, {"boot-after=1", "vanish-after=2@2"}));
  // Slot 0 stays empty so that handle[k] is device k.
  std::unique_ptr<IHidDevice> handle[4];
  handle[1] = std::move(host.device_);  // the host opened the first
  for (int k = 2; k <= 3; ++k) {
    OpenError error;
    handle[k] = host.sim_.Open(host.sim_.DevicePath(k), &error);
    ASSERT_NE(handle[k], nullptr) << k;
  }
  // boot-after=1 holds for every device, so each first version request gets no reply at all.
  for (int k = 1; k <= 3; ++k) EXPECT_EQ(host.AskOn(handle[k].get(), {CMD_VERSION}), Bytes{}) << k;
  EXPECT_EQ(host.AskOn(handle[1].get(), {CMD_VERSION}), kVersion);
  // That is device 2's second frame, where vanish-after=2 takes it off the bus, so the reply is
  // empty.
  EXPECT_EQ(host.AskOn(handle[2].get(), {CMD_VERSION}), Bytes{});  // its second frame: gone
  EXPECT_EQ(host.AskOn(handle[3].get(), {CMD_VERSION}), kVersion);

  // The removal notice names only device 2's path.
  EXPECT_EQ(host.sim_.TakeRemovals(), std::vector<std::string>{host.sim_.DevicePath(2)});
  EXPECT_TRUE(host.sim_.DevicePresent(1));
  EXPECT_FALSE(host.sim_.DevicePresent(2));
  EXPECT_TRUE(host.sim_.DevicePresent(3));
  std::vector<HidDeviceInfo> list = host.sim_.Enumerate();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].path, host.sim_.DevicePath(1));
  EXPECT_EQ(list[1].path, host.sim_.DevicePath(3));

  for (int k : {1, 3}) {
    // Each surviving device is erased and programmed with a data byte at 0x10 equal to its own
    // number, so the flashes can be told apart.
    ASSERT_EQ(host.AskOn(handle[k].get(), {CMD_ERASE}), Bytes{CMD_ERASE});
    Bytes program =
        Program({Record(4, 0, {0x1D, 0x00}), Record(0, 0x10, {static_cast<uint8_t>(k)})});
    ASSERT_EQ(host.AskOn(handle[k].get(), program), Bytes{CMD_PROGRAM});
  }
  for (int k = 1; k <= 3; ++k) {
    SCOPED_TRACE(k);
    Bytes expected(kFlashSize, 0xFF);
    // Device 2 left before any erase, so its flash stays fully 0xFF.
    if (k != 2) expected[0x10] = static_cast<uint8_t>(k);
    EXPECT_THAT(host.sim_.Flash(k), test::SameFlash(expected));
    // Devices 1 and 3 got four frames (two version requests, erase, program); device 2 only its
    // two version requests.
    EXPECT_EQ(host.sim_.Stats(k).frames, k == 2 ? 2u : 4u);
    EXPECT_EQ(host.sim_.Stats(k).opens, 1u);
  }
}

// --sim-flash-out with several devices: one file per device, in list order.
TEST(SimDevices, WriteFlashFile_OneFilePerDeviceInListOrder) {
  CSimHost host(Devices(2));
  OpenError error;
  std::unique_ptr<IHidDevice> second = host.sim_.Open(host.sim_.DevicePath(2), &error);
  ASSERT_EQ(host.AskOn(second.get(), {CMD_ERASE}), Bytes{CMD_ERASE});
  ASSERT_EQ(host.AskOn(second.get(), Program({Record(4, 0, {0x1D, 0x00}), Record(0, 0, {0x5A})})),
            Bytes{CMD_PROGRAM});

  const std::string base = test::WriteFile("", "sim_devices_flash");
  // With two devices the base name gets a .1 and .2 suffix, in list order.
  ASSERT_EQ(host.sim_.FlashFilePaths(base), (std::vector<std::string>{base + ".1", base + ".2"}));
  std::string why;
  ASSERT_TRUE(host.sim_.WriteFlashFile(base, &why)) << why;
  for (int k = 1; k <= 2; ++k) {
    Bytes file = test::ReadBytes(base + "." + std::to_string(k));
    EXPECT_THAT(file, test::SameFlash(host.sim_.Flash(k))) << k;
    ASSERT_EQ(file.size(), kFlashSize);
    // Only device 2 was programmed, with 0x5A at offset 0; device 1 remains erased.
    EXPECT_EQ(file[0], k == 2 ? 0x5A : 0xFF);
  }
  CSimHost one;
  // A single device writes to the base name itself, with no suffix.
  EXPECT_EQ(one.sim_.FlashFilePaths(base), std::vector<std::string>{base});
}

TEST(SimDevices, OptionsProblem_CountAndFaultTargets) {
  struct Case {
    int devices;
    std::vector<std::string> faults;
    bool ok;
  };
  // The count must be between 1 and kMaxDevices, and any @K target must name a device that exists.
  const Case cases[] = {
      {1, {}, true},
      {CSimBackend::kMaxDevices, {"silent@16"}, true},
      {2, {"silent@2", "garbage"}, true},
      {0, {}, false},
      {CSimBackend::kMaxDevices + 1, {}, false},
      {2, {"silent@3"}, false},
      {1, {"drop-reply=1@2"}, false},
  };
  for (const Case& c : cases) {
    SimOptions options = Devices(c.devices, c.faults);
    // An empty problem text means the options are accepted.
    std::string problem = SimOptionsProblem(options);
    EXPECT_EQ(problem.empty(), c.ok) << c.devices << ": " << problem;
  }
}

}  // namespace
}  // namespace halvor
