// The real hidapi backend, linked against a scripted fake of the hidapi
// functions instead of the library: what it makes of what hidapi reports,
// through the same link the program uses.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <thread>

#include "fake_hidapi.h"
#include "link/access_advice.h"
#include "link/hid_link.h"
#include "link/hidapi_backend.h"
#include "util/bytes.h"
#include "util/temp_file.h"
#include "util/udev_events.h"
#include "util/wakes.h"

namespace halvor {
namespace {

using fake_hidapi::Device;
using fake_hidapi::ReadStep;
using test::Bytes;

constexpr uint16_t kVid = 0x7A31, kPid = 0x0005;

std::vector<wchar_t> W(const wchar_t* text) {
  return std::vector<wchar_t>(text, text + wcslen(text));
}

Device Target(const std::string& path, const wchar_t* serial = L"") {
  Device d;
  d.path = path;
  d.vendor_id = kVid;
  d.product_id = kPid;
  d.serial = W(serial);
  d.product = W(L"Bootloader");
  return d;
}

// A backend over the fake with ports from a table instead of udev.
std::unique_ptr<CHidapiBackend> MakeBackend(fake_hidapi::Script script,
                                            std::map<std::string, std::string> ports = {},
                                            std::unique_ptr<CUdevWatcher> watcher = nullptr) {
  fake_hidapi::Reset(std::move(script));
  if (!watcher) watcher = std::make_unique<CUdevWatcher>(-1, nullptr);
  return std::make_unique<CHidapiBackend>(
      [ports](const std::string& node) {
        auto it = ports.find(node);
        return it == ports.end() ? std::string() : it->second;
      },
      std::move(watcher));
}

// Several devices, and the bootloader's node listed twice (hidapi lists a
// node once per top-level collection): each node is one interface, with
// its port and serial, and a choice by port opens the right one.
TEST(HidapiFake, Enumerate_SeveralDevicesAndARepeatedNode_EachNodeOnceWithPortAndSerial) {
  fake_hidapi::Script script;
  Device mouse;
  mouse.path = "/dev/hidraw0";
  mouse.vendor_id = 0x046D;
  mouse.product_id = 0xC077;
  mouse.has_serial = false;
  script.devices = {mouse, Target("/dev/hidraw1", L"B-0042"), Target("/dev/hidraw1", L"B-0042"),
                    Target("/dev/hidraw2")};
  script.devices[2].product = W(L"Bootloader, second collection");
  auto backend = MakeBackend(script, {{"/dev/hidraw1", "1-1.4"}, {"/dev/hidraw2", "1-1.3"}});
  ASSERT_TRUE(backend->Available());

  std::vector<HidDeviceInfo> all = backend->Enumerate();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].path, "/dev/hidraw0");
  EXPECT_EQ(all[0].serial, "");  // hidapi gave no serial at all
  EXPECT_EQ(all[0].port, "");
  EXPECT_EQ(all[1].path, "/dev/hidraw1");
  EXPECT_EQ(all[1].product, "Bootloader");  // the first listing of the node is kept
  EXPECT_EQ(all[1].port, "1-1.4");
  EXPECT_EQ(all[1].serial, "B-0042");
  EXPECT_EQ(all[2].path, "/dev/hidraw2");
  EXPECT_EQ(all[2].port, "1-1.3");
  EXPECT_EQ(all[2].serial, "");  // an empty serial stays empty

  CScaledClock fast(1000);
  CHidLink link(*backend, fast);
  EXPECT_EQ(link.Enumerate(kVid, kPid).size(), 2u);
  EXPECT_EQ(link.Open(kVid, kPid, {"", "", true}).status, HidOpenStatus::Several);
  HidOpenResult r = link.Open(kVid, kPid, {"", "1-1.3", true});
  ASSERT_EQ(r.status, HidOpenStatus::Opened);
  EXPECT_EQ(r.device.path, "/dev/hidraw2");
  link.Close();
  backend.reset();

  // Every list freed, every handle closed, the library left as often as entered.
  fake_hidapi::Observed seen = fake_hidapi::Seen();
  EXPECT_EQ(seen.freed_enumerations, seen.enumerations);
  EXPECT_EQ(seen.closes, seen.opens);
  EXPECT_EQ(seen.opens, 1);
  EXPECT_EQ(seen.inits, 1);
  EXPECT_EQ(seen.exits, 1);
}

// Serial numbers end up in tab-separated lines, JSON and logs: they come out
// as UTF-8 without control characters, whatever the device reports.
TEST(HidapiFake, Enumerate_SerialNarrowedSafely) {
  struct Case {
    std::vector<wchar_t> serial;
    std::string expected;
  };
  const Case cases[] = {
      {W(L"ABC-123"), "ABC-123"},
      {W(L"Z\u00e4hler\u20ac\U0001F600"), "Z\xC3\xA4hler\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {W(L"a\tb\nc\r\x7f"
         L"d"),
       "a?b?c??d"},
      {{0xD800, L'x'}, "\xEF\xBF\xBDx"},                          // half a UTF-16 pair
      {{static_cast<wchar_t>(0x110000), L'y'}, "\xEF\xBF\xBDy"},  // beyond Unicode
      {{static_cast<wchar_t>(-5), L'z'}, "\xEF\xBF\xBDz"},
      {std::vector<wchar_t>(300, L'7'), std::string(126, '7')},  // longer than a descriptor holds
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    fake_hidapi::Script script;
    script.devices = {Target("/dev/hidraw1")};
    script.devices[0].serial = c.serial;
    auto backend = MakeBackend(script);
    std::vector<HidDeviceInfo> all = backend->Enumerate();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].serial, c.expected);
  }
}

// Why an open failed decides between "install the udev rule" (and exit 6
// later) and "not found".
TEST(HidapiFake, Open_ErrnoOfTheRefusalTellsDeniedFromGone) {
  const std::string existing = test::WriteFile("", "hidapi_fake_node");
  struct Case {
    int open_errno;
    bool node_exists;
    OpenError expected;
  };
  const Case cases[] = {
      {EACCES, false, OpenError::AccessDenied},
      {EPERM, false, OpenError::AccessDenied},  // a device cgroup refuses this way
      {ENOENT, true, OpenError::NotFound},      // the open's own errno wins over the node
      {ENODEV, false, OpenError::NotFound},
      {ENXIO, false, OpenError::NotFound},
      {EIO, true, OpenError::Other},      // an errno that says nothing: the node is there
      {EIO, false, OpenError::NotFound},  // ... or is not
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "errno " << c.open_errno << (c.node_exists ? " node" : ""));
    const std::string path =
        c.node_exists ? existing : "/dev/hidraw-gone-" + std::to_string(getpid());
    fake_hidapi::Script script;
    script.devices = {Target(path)};
    script.devices[0].open_errno = c.open_errno;
    auto backend = MakeBackend(script);
    OpenError error = OpenError::None;
    EXPECT_EQ(backend->Open(path, &error), nullptr);
    EXPECT_EQ(error, c.expected);
  }

  // Through the link: the node is named with the rule that grants access.
  fake_hidapi::Script script;
  script.devices = {Target("/dev/hidraw7")};
  script.devices[0].open_errno = EACCES;
  auto backend = MakeBackend(script);
  CScaledClock fast(1000);
  CHidLink link(*backend, fast);
  EXPECT_EQ(link.Open(kVid, kPid, HidChoice{}).status, HidOpenStatus::AccessDenied);
  ASSERT_EQ(link.Problems().size(), 1u);
  EXPECT_EQ(link.Problems()[0], PermissionProblemText("/dev/hidraw7"));
}

TEST(HidapiFake, InitFails_NothingFoundNothingOpened) {
  fake_hidapi::Script script;
  script.init_fails = true;
  script.devices = {Target("/dev/hidraw1")};
  auto backend = MakeBackend(script);
  EXPECT_FALSE(backend->Available());
  EXPECT_TRUE(backend->Enumerate().empty());
  OpenError error = OpenError::None;
  EXPECT_EQ(backend->Open("/dev/hidraw1", &error), nullptr);
  EXPECT_EQ(error, OpenError::NotFound);
  backend.reset();
  fake_hidapi::Observed seen = fake_hidapi::Seen();
  EXPECT_EQ(seen.enumerations, 0);
  EXPECT_EQ(seen.exits, 0);  // nothing to leave
}

Bytes Numbered(size_t n, uint8_t from) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(from + i);
  return b;
}

// A read that times out and one that fails are different answers; only the
// failure counts towards "the device was pulled". Each read waits 100 ms.
TEST(HidapiFake, Read_TimeoutErrorAndShortReport) {
  fake_hidapi::Script script;
  script.devices = {Target("/dev/hidraw1")};
  script.reads = {{ReadStep::Kind::Report, Numbered(64, 1)},
                  {ReadStep::Kind::Timeout},
                  {ReadStep::Kind::Error},
                  {ReadStep::Kind::Report, Numbered(10, 0x80)}};
  auto backend = MakeBackend(script);
  CHidLink link(*backend);
  ASSERT_TRUE(link.Open(kVid, kPid));
  uint8_t report[64];

  ASSERT_EQ(link.Read(report), 64);
  EXPECT_EQ(test::Of(report, 64), Numbered(64, 1));
  EXPECT_EQ(link.Read(report), 0);
  EXPECT_EQ(link.LastReadStatus(), IoStatus::Timeout);
  EXPECT_EQ(link.Read(report), 0);
  EXPECT_EQ(link.LastReadStatus(), IoStatus::Error);
  ASSERT_EQ(link.Read(report), 64);  // a short report reads padded with 0xFF
  Bytes expected(64, 0xFF);
  const Bytes sent = Numbered(10, 0x80);
  std::copy(sent.begin(), sent.end(), expected.begin());
  EXPECT_EQ(test::Of(report, 64), expected);
  EXPECT_EQ(fake_hidapi::Seen().read_timeouts, (std::vector<int>{100, 100, 100, 100}));
}

// Every report goes out as 65 bytes, report ID 0 first; a report that went
// out short or not at all is a failed write, and the rest of the frame
// still goes.
TEST(HidapiFake, Write_ShortAndFailedReportsAreFailures) {
  struct Case {
    const char* name;
    std::deque<int> results;  // of the three reports
    int returned;
    IoStatus status;
  };
  const Case cases[] = {
      {"all whole", {65, 65, 65}, 1, IoStatus::Ok},
      {"first short", {30, 65, 65}, 1, IoStatus::Error},
      {"last failed", {65, 65, -1}, 0, IoStatus::Error},
      {"last short by one", {65, 65, 64}, 0, IoStatus::Error},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_hidapi::Script script;
    script.devices = {Target("/dev/hidraw1")};
    script.writes = c.results;
    auto backend = MakeBackend(script);
    CHidLink link(*backend);
    ASSERT_TRUE(link.Open(kVid, kPid));
    Bytes frame = Numbered(150, 1);
    EXPECT_EQ(link.Write(frame.data(), 150), c.returned);
    EXPECT_EQ(link.LastWriteStatus(), c.status);
    std::vector<Bytes> written = fake_hidapi::Seen().written;
    ASSERT_EQ(written.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
      ASSERT_EQ(written[i].size(), 65u);
      EXPECT_EQ(written[i][0], 0);
    }
    EXPECT_EQ(written[2][1 + 150 - 128], 0xFF);  // padding after the frame's last byte
  }
}

// Boards run on threads of their own (--all, --watch) and each lists and
// opens devices while the others do: hidapi's enumeration and open share one
// global error text, so they must never overlap, one refused open among
// them included.
TEST(HidapiFake, BoardThreads_ListAndOpenTakeTurns) {
  fake_hidapi::Script script;
  for (int i = 1; i <= 4; ++i) script.devices.push_back(Target("/dev/hidraw" + std::to_string(i)));
  script.devices[2].open_errno = EACCES;
  auto backend = MakeBackend(script);
  std::vector<std::thread> boards;
  for (int i = 1; i <= 4; ++i) {
    boards.emplace_back([&backend, i] {
      for (int round = 0; round < 20; ++round) {
        EXPECT_EQ(backend->Enumerate().size(), 4u);
        OpenError error = OpenError::None;
        std::unique_ptr<IHidDevice> device =
            backend->Open("/dev/hidraw" + std::to_string(i), &error);
        EXPECT_EQ(device == nullptr, i == 3);
      }
    });
  }
  for (std::thread& board : boards) board.join();
  EXPECT_EQ(fake_hidapi::Seen().most_global_callers, 1);
}

// The device is pulled while the worker waits in a read: the read ends at
// once with an error (not a time-out), the removal notice names the node,
// the node is no longer listed and nothing more goes out.
TEST(HidapiFake, RemovedMidRead_ReadFailsAndNoticeNamesTheNode) {
  fake_hidapi::Script script;
  script.devices = {Target("/dev/hidraw3"), Target("/dev/hidraw4")};
  script.reads = {{ReadStep::Kind::UntilUnplugged}};
  test::CEventSocket events;
  auto backend = MakeBackend(script, {}, events.Watcher());
  test::CWakes wakes;
  backend->SetRemovalWaker(wakes.Waker());
  CHidLink link(*backend);
  ASSERT_TRUE(link.Open(kVid, kPid));
  ASSERT_EQ(link.DevicePath(), "/dev/hidraw3");

  uint16_t got = 99;
  std::thread worker([&] {
    uint8_t report[64];
    got = link.Read(report);
  });
  ASSERT_TRUE(fake_hidapi::WaitForBlockedRead(std::chrono::seconds(10)));
  fake_hidapi::Unplug("/dev/hidraw3");
  events.Send("remove", "/dev/hidraw3");
  worker.join();
  EXPECT_EQ(got, 0);
  EXPECT_EQ(link.LastReadStatus(), IoStatus::Error);

  // The watcher's own thread wakes the front end, which then takes the notice.
  EXPECT_TRUE(wakes.WaitFor(1));
  std::vector<std::string> removed = backend->TakeRemovals();
  ASSERT_EQ(removed, std::vector<std::string>{"/dev/hidraw3"});
  EXPECT_TRUE(link.MatchesDevicePath(removed[0]));
  EXPECT_TRUE(backend->TakeRemovals().empty());
  backend->SetRemovalWaker(nullptr);

  std::vector<HidDeviceInfo> left = link.Enumerate(kVid, kPid);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].path, "/dev/hidraw4");
  uint8_t frame[7] = {1, 2, 3, 4, 5, 6, 7};
  EXPECT_EQ(link.Write(frame, 7), 0);
  EXPECT_EQ(link.LastWriteStatus(), IoStatus::Error);
}

}  // namespace
}  // namespace halvor
