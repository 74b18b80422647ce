/*
 * Tests CHidLink against an in-memory backend that lists a fixed set of interfaces, refuses chosen
 * paths with a chosen error, records every open attempt and every report written, and replays a
 * queue of scripted reads. The link is checked on which interface it picks and how it reports
 * refusals as problems, on splitting frames into 65-byte reports and padding short reads, and on
 * doing nothing while closed. Each device the fake backend opens writes into and reads from the
 * backend's own fields, so the backend must outlive any device the link holds. A last test checks
 * that CRemovalFanout gives each of its sources every removal notice once.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <map>

#include "link/access_advice.h"
#include "link/hid_link.h"
#include "link/removal_fanout.h"
#include "util/bytes.h"

namespace halvor {
namespace {

using ::testing::HasSubstr;

using test::Bytes;

// A backend that records what the link does with it.
struct CFakeDevice : IHidDevice {
  // Not owned: both point into the CFakeBackend that opened this device, so every device it opens
  // shares one write log and one read queue.
  std::vector<Bytes>* writes;
  std::deque<std::pair<IoStatus, Bytes>>* reads;
  // Indexed by position in the shared write log, so the results apply per report only when the log
  // was cleared before the write: for a 150-byte frame the three reports take indexes 0, 1 and 2.
  std::vector<IoStatus> write_results;  // per report, Ok when run out
  IoStatus Write(const uint8_t* report, size_t length) override {
    writes->push_back(Bytes(report, report + length));
    size_t i = writes->size() - 1;
    return i < write_results.size() ? write_results[i] : IoStatus::Ok;
  }
  // The timeout is ignored; an empty queue answers Timeout at once with nothing read, which is
  // what the last read in Read_TimeoutAndErrorAreDifferentStatuses relies on.
  IoStatus Read(uint8_t* destination, size_t capacity, uint32_t, size_t* got) override {
    *got = 0;
    if (reads->empty()) return IoStatus::Timeout;
    // The binding copies the front entry, so it is still valid after pop_front.
    auto [status, bytes] = reads->front();
    reads->pop_front();
    *got = std::min(capacity, bytes.size());
    std::copy(bytes.begin(), bytes.begin() + *got, destination);
    return status;
  }
};

struct CFakeBackend : IHidBackend {
  bool available = true;
  std::vector<HidDeviceInfo> devices;
  // Path to the error Open reports instead of a device; paths not listed here always open.
  std::map<std::string, OpenError> refuse;
  // Holds refused attempts too, so tests can count the link's retries of a refusing node.
  std::vector<std::string> open_calls;
  std::vector<Bytes> writes;
  std::deque<std::pair<IoStatus, Bytes>> reads;
  std::vector<IoStatus> write_results;

  bool Available() const override { return available; }
  std::vector<HidDeviceInfo> Enumerate() override { return devices; }
  std::unique_ptr<IHidDevice> Open(const std::string& path, OpenError* error) override {
    open_calls.push_back(path);
    auto it = refuse.find(path);
    if (it != refuse.end()) {
      *error = it->second;
      return nullptr;
    }
    *error = OpenError::None;
    auto device = std::make_unique<CFakeDevice>();
    device->writes = &writes;
    device->reads = &reads;
    // Copied when the device is opened, so results must be set before Open to take effect, as the
    // write-failure test does.
    device->write_results = write_results;
    return device;
  }
  std::vector<std::string> removals;
  void SetRemovalWaker(RemovalWaker) override {}
  std::vector<std::string> TakeRemovals() override {
    std::vector<std::string> taken;
    // Swapping empties the list, so each notice is handed out by one call only.
    taken.swap(removals);
    return taken;
  }
};

constexpr uint32_t kVid = 0x7A31, kPid = 0x0005;

class LinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Fields in order: path, vendor, product ID, product name, port, serial. The order matters:
    // HIDRAW2 is the first target listed, hidraw1 shares only the vendor ID, and the mouse and
    // hidraw1 share port 1-1.2 with HIDRAW2, which lets port choices be tested against interfaces
    // with other IDs.
    backend_.devices = {{"/dev/hidraw0", 0x1111, 0x2222, "mouse", "1-1.2", "M1"},
                        {"/dev/hidraw1", kVid, 0x0006, "other product", "1-1.2", ""},
                        {"/dev/HIDRAW2", kVid, kPid, "target A", "1-1.2", "A-01"},
                        {"/dev/hidraw3", kVid, kPid, "target B", "1-1.3", ""}};
  }
  CFakeBackend backend_;
  // Declared after backend_, so it is built with a backend that already exists and destroyed
  // before the backend its device points into.
  CHidLink link_{backend_};
};

TEST_F(LinkTest, Open_SeveralDevicesTwoTargets_FirstTargetInOrderIsUsed) {
  ASSERT_TRUE(link_.Open(kVid, kPid));
  EXPECT_TRUE(link_.IsOpen());
  EXPECT_EQ(link_.DevicePath(), "/dev/HIDRAW2");
  // Only interfaces whose IDs match are opened, and the search stops at the first.
  EXPECT_EQ(backend_.open_calls, std::vector<std::string>{"/dev/HIDRAW2"});
  EXPECT_TRUE(link_.Problems().empty());
  auto matches = link_.Enumerate(kVid, kPid);
  ASSERT_EQ(matches.size(), 2u);
  EXPECT_EQ(matches[0].path, "/dev/HIDRAW2");
  EXPECT_EQ(matches[1].path, "/dev/hidraw3");
}

TEST_F(LinkTest, Open_NoMatchOrBackendUnavailable_NotFoundWithoutProblems) {
  EXPECT_FALSE(link_.Open(0x1234, 0x5678));
  EXPECT_FALSE(link_.IsOpen());
  EXPECT_TRUE(link_.Problems().empty());
  backend_.available = false;
  EXPECT_FALSE(link_.Open(kVid, kPid));
  EXPECT_TRUE(backend_.open_calls.empty());
  EXPECT_TRUE(link_.Enumerate(kVid, kPid).empty());
}

TEST_F(LinkTest, Open_AccessDenied_GoesOnToNextMatchOrNamesPathAndRule) {
  backend_.refuse["/dev/HIDRAW2"] = OpenError::AccessDenied;
  ASSERT_TRUE(link_.Open(kVid, kPid));
  EXPECT_EQ(link_.DevicePath(), "/dev/hidraw3");
  EXPECT_TRUE(link_.Problems().empty());
  link_.Close();

  backend_.refuse["/dev/hidraw3"] = OpenError::NotFound;
  EXPECT_FALSE(link_.Open(kVid, kPid));
  auto problems = link_.Problems();
  // hidraw3 was refused as NotFound, so only the denied HIDRAW2 produces a line.
  ASSERT_EQ(problems.size(), 1u);  // the vanished node is no permission problem
  EXPECT_EQ(problems[0], PermissionProblemText("/dev/HIDRAW2"));

  // A later success clears the explanation.
  backend_.refuse.clear();
  ASSERT_TRUE(link_.Open(kVid, kPid));
  EXPECT_TRUE(link_.Problems().empty());
}

// A device with the bootloader's IDs but other reports is another device:
// said in a line of its own (not taken for a permission problem or a device
// that went away), and a real bootloader after it is still opened.
TEST_F(LinkTest, Open_WrongReports_NamedAndPassedOver) {
  backend_.refuse["/dev/HIDRAW2"] = OpenError::WrongReports;
  ASSERT_TRUE(link_.Open(kVid, kPid));
  EXPECT_EQ(link_.DevicePath(), "/dev/hidraw3");
  link_.Close();

  backend_.refuse["/dev/hidraw3"] = OpenError::WrongReports;
  // Both targets refused for their reports: the answer is Failed, not AccessDenied or NotFound,
  // and each node gets its own line in Problems.
  const HidOpenResult result = link_.Open(kVid, kPid, HidChoice{});
  EXPECT_EQ(result.status, HidOpenStatus::Failed);
  EXPECT_EQ(link_.Problems(), (std::vector<std::string>{WrongReportsText("/dev/HIDRAW2"),
                                                        WrongReportsText("/dev/hidraw3")}));
  EXPECT_THAT(WrongReportsText("/dev/hidraw3"), HasSubstr("not the bootloader's 64 bytes"));
}

std::vector<std::string> Paths(const std::vector<HidDeviceInfo>& list) {
  std::vector<std::string> paths;
  for (const HidDeviceInfo& info : list) paths.push_back(info.path);
  return paths;
}

// Which interface a choice opens. Only interfaces with the target's IDs are
// candidates, a path or serial must match exactly (device nodes are case-sensitive),
// and `only` refuses rather than guess when more than one is left.
TEST_F(LinkTest, OpenChoice_PicksByPathOrPortAndRefusesSeveral) {
  using S = HidOpenStatus;
  struct Case {
    const char* name;
    HidChoice choice;
    S status;
    std::vector<std::string> matches;
    std::vector<std::string> opened;  // open calls made
  };
  const std::vector<std::string> both = {"/dev/HIDRAW2", "/dev/hidraw3"};
  const Case cases[] = {
      {"first of two", {}, S::Opened, both, {"/dev/HIDRAW2"}},
      {"only, two attached", {"", "", true}, S::Several, both, {}},
      {"path", {"/dev/hidraw3", "", true}, S::Opened, {"/dev/hidraw3"}, {"/dev/hidraw3"}},
      {"port", {"", "1-1.3", true}, S::Opened, {"/dev/hidraw3"}, {"/dev/hidraw3"}},
      {"port shared with other IDs",
       {"", "1-1.2", true},
       S::Opened,
       {"/dev/HIDRAW2"},
       {"/dev/HIDRAW2"}},
      {"path and port agree",
       {"/dev/HIDRAW2", "1-1.2", true},
       S::Opened,
       {"/dev/HIDRAW2"},
       {"/dev/HIDRAW2"}},
      {"path and port disagree", {"/dev/HIDRAW2", "1-1.3", true}, S::NotFound, {}, {}},
      {"unknown port", {"", "1-1.9", true}, S::NotFound, {}, {}},
      {"path of another device", {"/dev/hidraw0", "", true}, S::NotFound, {}, {}},
      {"path in other case", {"/dev/hidraw2", "", true}, S::NotFound, {}, {}},
      // The serial number follows the board, wherever it is plugged in.
      {"serial", {"", "", true, "A-01"}, S::Opened, {"/dev/HIDRAW2"}, {"/dev/HIDRAW2"}},
      {"serial and port agree",
       {"", "1-1.2", true, "A-01"},
       S::Opened,
       {"/dev/HIDRAW2"},
       {"/dev/HIDRAW2"}},
      {"serial and port disagree", {"", "1-1.3", true, "A-01"}, S::NotFound, {}, {}},
      {"serial of another device", {"", "", true, "M1"}, S::NotFound, {}, {}},
      {"serial in other case", {"", "", true, "a-01"}, S::NotFound, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared per case, and the link is closed at the end of each case, so every case starts from
    // a closed link and an empty record.
    backend_.open_calls.clear();
    HidOpenResult r = link_.Open(kVid, kPid, c.choice);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(Paths(r.matches), c.matches);
    EXPECT_EQ(backend_.open_calls, c.opened);
    EXPECT_EQ(link_.IsOpen(), c.status == S::Opened);
    if (c.status == S::Opened) {
      // The CLI names the device it works on by path and port.
      EXPECT_EQ(r.device.path, c.opened.back());
      EXPECT_EQ(link_.OpenedDevice().path, r.device.path);
      EXPECT_EQ(link_.OpenedDevice().port, r.device.port);
      EXPECT_EQ(link_.DevicePath(), r.device.path);
    }
    link_.Close();
  }
  // The returned device carries the listed port, serial and product, not just the path.
  HidDeviceInfo b = link_.Open(kVid, kPid, {"", "1-1.3", true}).device;
  EXPECT_EQ(b.port, "1-1.3");
  EXPECT_EQ(b.serial, "");
  EXPECT_EQ(b.product, "target B");
}

// Present but refused is its own answer (a rights problem, not a missing
// device), and it wins over other failures; a node that left between the
// listing and the open counts as not there.
TEST(LinkOpenTest, OpenChoice_RefusalsTellDeniedFailedAndGone) {
  using S = HidOpenStatus;
  struct Case {
    const char* name;
    std::vector<OpenError> errors;  // of the two targets
    S status;
    size_t problems;
  };
  const Case cases[] = {
      {"both denied", {OpenError::AccessDenied, OpenError::AccessDenied}, S::AccessDenied, 2},
      {"denied and failed", {OpenError::Other, OpenError::AccessDenied}, S::AccessDenied, 1},
      {"failed and gone", {OpenError::Other, OpenError::NotFound}, S::Failed, 0},
      {"both gone", {OpenError::NotFound, OpenError::NotFound}, S::NotFound, 0},
      {"denied, then the other opens", {OpenError::AccessDenied, OpenError::None}, S::Opened, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CFakeBackend backend;
    backend.devices = {{"/dev/hidraw4", kVid, kPid, "", "3-2", "X"},
                       {"/dev/hidraw5", kVid, kPid, "", "3-4", "Y"}};
    for (size_t i = 0; i < 2; ++i) {
      // A None entry stays out of refuse, so that node opens.
      if (c.errors[i] != OpenError::None) backend.refuse[backend.devices[i].path] = c.errors[i];
    }
    CScaledClock fast(1000);  // the retries for a refusing node take 1.5 ms
    CHidLink link(backend, fast);
    HidOpenResult r = link.Open(kVid, kPid, HidChoice{});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.matches.size(), 2u);
    EXPECT_EQ(link.Problems().size(), c.problems);
    // Refused nodes are tried again for a while; others once.
    const bool retried = c.status == S::AccessDenied;
    EXPECT_EQ(backend.open_calls.size() > 2, retried) << backend.open_calls.size();
  }
}

TEST_F(LinkTest, MatchesDevicePath_IgnoresCaseOnlyForStoredPath) {
  // Before any Open there is no stored path, so even the empty string does not match.
  EXPECT_FALSE(link_.MatchesDevicePath(""));  // never opened
  EXPECT_FALSE(link_.MatchesDevicePath("/dev/hidraw2"));
  ASSERT_TRUE(link_.Open(kVid, kPid));
  // The stored path is /dev/HIDRAW2, so this lowercase notice matches only because the comparison
  // ignores case; the trailing-space case below shows nothing is trimmed.
  EXPECT_TRUE(link_.MatchesDevicePath("/dev/hidraw2"));
  EXPECT_TRUE(link_.MatchesDevicePath("/DEV/HIDRAW2"));
  EXPECT_FALSE(link_.MatchesDevicePath("/dev/hidraw3"));
  EXPECT_FALSE(link_.MatchesDevicePath("/dev/hidraw2 "));
  EXPECT_FALSE(link_.MatchesDevicePath(""));
  // The path stays after Close, so a late removal notice is still recognised.
  link_.Close();
  EXPECT_TRUE(link_.MatchesDevicePath("/dev/Hidraw2"));
}

TEST_F(LinkTest, Close_NeverOpenedOrTwice_DoesNothing) {
  link_.Close();
  EXPECT_FALSE(link_.IsOpen());
  ASSERT_TRUE(link_.Open(kVid, kPid));
  link_.Close();
  link_.Close();
  EXPECT_FALSE(link_.IsOpen());
}

TEST_F(LinkTest, ClosedLink_WriteAndReadReturnZeroWithoutTouchingBackend) {
  uint8_t frame[7] = {1, 2, 3, 4, 5, 6, 7};
  uint8_t dest[64];
  EXPECT_EQ(link_.Write(frame, 7), 0);
  EXPECT_EQ(link_.Read(dest), 0);
  ASSERT_TRUE(link_.Open(kVid, kPid));
  link_.Close();
  // A queued read that must still be there afterwards proves Read never reached the backend.
  backend_.reads.push_back({IoStatus::Ok, Bytes(64, 0x55)});
  EXPECT_EQ(link_.Write(frame, 7), 0);
  EXPECT_EQ(link_.Read(dest), 0);
  EXPECT_TRUE(backend_.writes.empty());
  EXPECT_EQ(backend_.reads.size(), 1u);
}

Bytes Report(const Bytes& data) {
  // Expected report: report ID 0 in byte 0, then the frame's bytes, then 0xFF to 65 bytes; a
  // 7-byte frame gives bytes 1 to 7 and 57 bytes of 0xFF.
  Bytes r(65, 0xFF);
  r[0] = 0;
  std::copy(data.begin(), data.end(), r.begin() + 1);
  return r;
}

TEST_F(LinkTest, Write_SplitsIntoPaddedReports) {
  struct Case {
    int length;
    size_t reports;
  };
  // Reports are 64 data bytes each, rounded up: 65 bytes need 2, and 1000 bytes need 16, the last
  // holding 1000 - 960 = 40 bytes.
  for (Case c : {Case{7, 1}, Case{64, 1}, Case{65, 2}, Case{128, 2}, Case{1000, 16}}) {
    SCOPED_TRACE(c.length);
    backend_.writes.clear();
    ASSERT_TRUE(link_.Open(kVid, kPid));
    Bytes frame(c.length);
    for (int i = 0; i < c.length; ++i) frame[i] = static_cast<uint8_t>(i + 1);
    // Write answers 1 for a frame that went out whole.
    EXPECT_EQ(link_.Write(frame.data(), c.length), 1);
    ASSERT_EQ(backend_.writes.size(), c.reports);
    for (size_t r = 0; r < c.reports; ++r) {
      size_t from = r * 64, to = std::min(frame.size(), from + 64);
      EXPECT_EQ(backend_.writes[r], Report(Bytes(frame.begin() + from, frame.begin() + to)));
    }
    EXPECT_EQ(link_.LastWriteStatus(), IoStatus::Ok);
    link_.Close();
  }
}

TEST_F(LinkTest, Write_ZeroOrNegativeLength_WritesNothing) {
  ASSERT_TRUE(link_.Open(kVid, kPid));
  uint8_t b = 1;
  EXPECT_EQ(link_.Write(&b, 0), 0);
  // A negative length counts as nothing to send rather than as a huge size.
  EXPECT_EQ(link_.Write(&b, -5), 0);
  EXPECT_TRUE(backend_.writes.empty());
}

TEST_F(LinkTest, Write_FailedReport_RestStillSentAndResultIsLastReport) {
  Bytes frame(150, 0x42);  // three reports
  struct Case {
    std::vector<IoStatus> results;
    int returned;
    IoStatus status;
  };
  // The returned value follows the last report only, while the status stays Error if any report
  // failed: an error in the first report still returns 1.
  const Case cases[] = {
      {{IoStatus::Error, IoStatus::Ok, IoStatus::Ok}, 1, IoStatus::Error},
      {{IoStatus::Ok, IoStatus::Ok, IoStatus::Error}, 0, IoStatus::Error},
      {{IoStatus::Ok, IoStatus::Ok, IoStatus::Ok}, 1, IoStatus::Ok},
  };
  for (const Case& c : cases) {
    backend_.writes.clear();
    backend_.write_results = c.results;
    ASSERT_TRUE(link_.Open(kVid, kPid));
    EXPECT_EQ(link_.Write(frame.data(), 150), c.returned);
    EXPECT_EQ(backend_.writes.size(), 3u);
    EXPECT_EQ(link_.LastWriteStatus(), c.status);
    link_.Close();
  }
}

TEST_F(LinkTest, Write_StopFlagSet_NoFurtherReports) {
  // The flag is already set before the write, yet one report still goes out; with it cleared, 200
  // bytes take all 4 reports.
  std::atomic<bool> stop{true};
  link_.SetStopFlag(&stop);
  ASSERT_TRUE(link_.Open(kVid, kPid));
  Bytes frame(200, 0x42);
  link_.Write(frame.data(), 200);
  EXPECT_EQ(backend_.writes.size(), 1u);
  stop = false;
  backend_.writes.clear();
  link_.Write(frame.data(), 200);
  EXPECT_EQ(backend_.writes.size(), 4u);
}

TEST_F(LinkTest, Read_TimeoutAndErrorAreDifferentStatuses) {
  ASSERT_TRUE(link_.Open(kVid, kPid));
  Bytes full(64);
  for (int i = 0; i < 64; ++i) full[i] = static_cast<uint8_t>(i);
  backend_.reads.push_back({IoStatus::Ok, full});
  // A two-byte report, to check the link fills the remaining 62 bytes.
  backend_.reads.push_back({IoStatus::Ok, Bytes{0xAA, 0xBB}});
  backend_.reads.push_back({IoStatus::Error, Bytes{}});
  uint8_t dest[64];

  ASSERT_EQ(link_.Read(dest), 64);
  EXPECT_EQ(test::Of(dest, 64), full);
  EXPECT_EQ(link_.LastReadStatus(), IoStatus::Ok);

  ASSERT_EQ(link_.Read(dest), 64);  // short report, filled up with 0xFF
  Bytes expected(64, 0xFF);
  expected[0] = 0xAA;
  expected[1] = 0xBB;
  EXPECT_EQ(test::Of(dest, 64), expected);

  EXPECT_EQ(link_.Read(dest), 0);
  EXPECT_EQ(link_.LastReadStatus(), IoStatus::Error);
  EXPECT_EQ(link_.Read(dest), 0);  // nothing queued: the fake times out
  EXPECT_EQ(link_.LastReadStatus(), IoStatus::Timeout);
}

// Runs sharing one backend each see every removal notice once, however
// their looks interleave.
TEST(RemovalFanoutTest, EverySourceGetsEveryNoticeOnce) {
  using Paths = std::vector<std::string>;
  CFakeBackend backend;
  // The fanout takes notices from the backend and keeps them, so one source taking them does not
  // hide them from another.
  CRemovalFanout fanout(backend);
  auto a = fanout.Source();
  auto b = fanout.Source();
  backend.removals = {"/dev/hidraw2"};
  EXPECT_EQ(a(), Paths{"/dev/hidraw2"});
  backend.removals = {"/dev/hidraw3", "/dev/hidraw4"};
  // b had not looked yet, so it gets hidraw2 as well as the two new notices; each source keeps its
  // own position.
  EXPECT_EQ(b(), (Paths{"/dev/hidraw2", "/dev/hidraw3", "/dev/hidraw4"}));
  EXPECT_EQ(a(), (Paths{"/dev/hidraw3", "/dev/hidraw4"}));
  EXPECT_EQ(a(), Paths{});
  EXPECT_EQ(b(), Paths{});
  // A source made now starts at the end of what was already taken, so it never sees hidraw2 to
  // hidraw4.
  auto late = fanout.Source();  // from its start on
  backend.removals = {"/dev/hidraw5"};
  EXPECT_EQ(late(), Paths{"/dev/hidraw5"});
  EXPECT_EQ(a(), Paths{"/dev/hidraw5"});
}

}  // namespace
}  // namespace halvor
