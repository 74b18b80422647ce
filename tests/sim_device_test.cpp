// halvor-sim-device's own parts, without a kernel: the report-ID rule of
// each transport, the relay between a transport and the simulated
// bootloader (a whole session of the real engine through it, over a
// loopback transport that hands reports over as uhid or usbhid does), the
// command line, and the refusals of the gadget and uhid transports that
// come before anything is made. The real transports are tested in the
// virtual machine (./test --devices).
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "protocol/commands.h"
#include "protocol/loader_engine.h"
#include "protocol/session.h"
#include "protocol/session_driver.h"
#include "sim-device/device_options.h"
#include "sim-device/gadget_transport.h"
#include "sim-device/relay.h"
#include "sim-device/transport.h"
#include "sim-device/uhid_transport.h"
#include "util/flash.h"
#include "util/session_run.h"

namespace halvor::simdevice {
namespace {

using test::Bytes;
using ::testing::HasSubstr;

TEST(FrameDataOfOutput, TakesTheReportIdOffAsTheTransportDelivers) {
  struct Case {
    const char* what;
    Bytes report;
    bool id_first;
    Bytes data;
  };
  Bytes full(65, 0x11);
  full[0] = 0;
  const Case cases[] = {
      {"uhid: ID 0 then 64 bytes", full, true, Bytes(64, 0x11)},
      {"usbhid took the ID: 64 bytes as they are", Bytes(64, 0x22), false, Bytes(64, 0x22)},
      // A board on USB would get another ID as data (usbhid strips only 0).
      {"uhid: a nonzero ID is data", Bytes{7, 1, 2}, true, Bytes{7, 1, 2}},
      {"a report longer than 64 is cut as the endpoint would", Bytes(70, 0x33), false,
       Bytes(64, 0x33)},
      {"a short one stays short", Bytes{0, 9}, true, Bytes{9}},
      {"nothing at all", Bytes{}, true, Bytes{}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FrameDataOfOutput(c.report.data(), c.report.size(), c.id_first), c.data) << c.what;
  }
}

std::string Demo() { return std::string(HALVOR_EXAMPLES) + "/demo.hex"; }

// The kernel's side of the board, in memory: what a host program writes
// reaches TakeOutput as uhid (ID first) or usbhid (ID taken off) delivers
// it, and what the relay sends the host reads.
class CLoopbackTransport : public IDeviceTransport {
 public:
  explicit CLoopbackTransport(bool reportIdFirst) : id_first_(reportIdFirst) {
    EXPECT_EQ(pipe2(ready_, O_NONBLOCK | O_CLOEXEC), 0);
  }
  ~CLoopbackTransport() override {
    close(ready_[0]);
    close(ready_[1]);
  }

  const char* Name() const override { return "loopback"; }
  std::string Where() override { return "loop:0"; }
  int Fd() const override { return ready_[0]; }
  bool TakeOutput(std::vector<ReportData>* reports) override {
    std::lock_guard lock(mutex_);
    char drained[64];
    while (read(ready_[0], drained, sizeof drained) > 0) {
    }
    for (const Bytes& r : outputs_)
      reports->push_back(FrameDataOfOutput(r.data(), r.size(), id_first_));
    outputs_.clear();
    return true;
  }
  bool SendInput(const uint8_t* data, size_t count, const std::atomic<bool>&) override {
    std::lock_guard lock(mutex_);
    if (left_) return false;
    inputs_.emplace_back(data, data + count);
    changed_.notify_all();
    return true;
  }
  void Leave() override {
    std::lock_guard lock(mutex_);
    ++leaves_;
    left_ = true;
    changed_.notify_all();
  }

  // The host's side.
  bool HostWrite(const uint8_t* report, size_t length) {
    std::lock_guard lock(mutex_);
    if (left_) return false;
    // usbhid takes a report ID of 0 off before the report goes to the board.
    Bytes r(report, report + length);
    if (!id_first_ && !r.empty() && r[0] == 0) r.erase(r.begin());
    outputs_.push_back(std::move(r));
    const char one = 1;
    EXPECT_EQ(write(ready_[1], &one, 1), 1);
    return true;
  }
  IoStatus HostRead(uint8_t* destination, size_t capacity, uint32_t timeoutMs, size_t* got) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                      [&] { return left_ || !inputs_.empty(); });
    *got = 0;
    if (!inputs_.empty()) {
      *got = std::min(capacity, inputs_.front().size());
      std::copy_n(inputs_.front().begin(), *got, destination);
      inputs_.pop_front();
      return IoStatus::Ok;
    }
    return left_ ? IoStatus::Error : IoStatus::Timeout;
  }
  bool left() {
    std::lock_guard lock(mutex_);
    return left_;
  }
  int leaves() {
    std::lock_guard lock(mutex_);
    return leaves_;
  }

 private:
  const bool id_first_;
  int ready_[2] = {-1, -1};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Bytes> outputs_;
  std::deque<Bytes> inputs_;
  bool left_ = false;
  int leaves_ = 0;
};

// The host's HID interfaces: the one loopback board while it is on the bus.
class CLoopbackHost : public IHidBackend {
 public:
  explicit CLoopbackHost(CLoopbackTransport& board) : board_(board) {}
  bool Available() const override { return true; }
  std::vector<HidDeviceInfo> Enumerate() override {
    if (board_.left()) return {};
    HidDeviceInfo info;
    info.path = "loop:0";
    info.vendor_id = TargetVendorId;
    info.product_id = TargetProductId;
    return {info};
  }
  std::unique_ptr<IHidDevice> Open(const std::string& path, OpenError* error) override {
    if (board_.left() || path != "loop:0") {
      *error = OpenError::NotFound;
      return nullptr;
    }
    *error = OpenError::None;
    return std::make_unique<Device>(board_);
  }
  void SetRemovalWaker(RemovalWaker) override {}
  std::vector<std::string> TakeRemovals() override { return {}; }

 private:
  struct Device : IHidDevice {
    explicit Device(CLoopbackTransport& b) : board(b) {}
    IoStatus Write(const uint8_t* report, size_t length) override {
      return board.HostWrite(report, length) ? IoStatus::Ok : IoStatus::Error;
    }
    IoStatus Read(uint8_t* destination, size_t capacity, uint32_t timeoutMs, size_t* got) override {
      return board.HostRead(destination, capacity, timeoutMs, got);
    }
    CLoopbackTransport& board;
  };
  CLoopbackTransport& board_;
};

// A board: the simulated bootloader behind a loopback transport, its relay
// running on a thread of its own until the board leaves.
class SimDeviceRelay : public ::testing::Test {
 protected:
  void StartBoard(bool idFirst, SimOptions options = {}, RelayOptions relay = {},
                  const CClock& clock = SystemClock()) {
    ASSERT_EQ(pipe2(stop_, O_NONBLOCK | O_CLOEXEC), 0);
    transport_ = std::make_unique<CLoopbackTransport>(idFirst);
    sim_ = std::make_unique<CSimBackend>(clock, std::move(options));
    relay_ = std::make_unique<CRelay>(*sim_, *transport_, relay, stop_[0],
                                      [this](const std::string& where) { ready_ = where; });
    running_ = std::thread([this] { end_ = relay_->Run(); });
  }
  // A session of the real engine against the board, as halvor-cli runs one.
  SessionOutcome RunSession(RunGoal goal, const std::string& file, bool start = true) {
    CLoopbackHost host(*transport_);
    CLoaderEngine engine(host, SystemClock());
    test::CLinesView view;
    CSession session{engine, view};
    session.set_start_application(start);
    if (!file.empty()) {
      EXPECT_TRUE(engine.LoadHexPath(file));
    }
    if (goal == RunGoal::Verify) {
      EXPECT_TRUE(session.CheckVerify());
    } else if (goal == RunGoal::Program) {
      EXPECT_TRUE(session.CheckProgram());
    }
    EXPECT_TRUE(engine.OpenLink(TargetVendorId, TargetProductId));
    CSessionDriver driver(engine, session, [] { return std::vector<std::string>{}; });
    const RunEnd end = driver.Run(goal);
    engine.CloseLink();
    log_ = view.lines;
    return end.outcome;
  }
  void Stop() {
    const char stop = 1;
    EXPECT_EQ(write(stop_[1], &stop, 1), 1);
  }
  RelayEnd Ended() {
    running_.join();
    return end_;
  }
  void TearDown() override {
    if (running_.joinable()) {
      Stop();
      running_.join();
    }
    for (int& fd : stop_) {
      if (fd >= 0) close(fd);
      fd = -1;
    }
  }

  int stop_[2] = {-1, -1};
  std::unique_ptr<CLoopbackTransport> transport_;
  std::unique_ptr<CSimBackend> sim_;
  std::unique_ptr<CRelay> relay_;
  std::thread running_;
  RelayEnd end_ = RelayEnd::TransportFailed;
  std::string ready_;
  std::vector<std::string> log_;
};

// Either transport's way of handing over the report ID, and the device the
// host programs is the simulator's: verified, then gone on the start.
TEST_F(SimDeviceRelay, AProgramRunThroughEitherTransportVerifiesAndTheBoardLeavesOnStart) {
  for (const bool id_first : {true, false}) {
    SCOPED_TRACE(id_first ? "as uhid delivers" : "as usbhid delivers");
    StartBoard(id_first);
    EXPECT_EQ(RunSession(RunGoal::Program, Demo()), SessionOutcome::Verified);
    EXPECT_EQ(Ended(), RelayEnd::Started);
    EXPECT_EQ(ready_, "loop:0");
    EXPECT_EQ(transport_->leaves(), 1);
    EXPECT_THAT(sim_->Flash(), test::SameFlash(test::ImageOf(Demo())));
    TearDown();
  }
}

// The simulator's faults come through as they stand: a stored byte gone
// wrong fails the verification; a device that vanishes leaves the bus.
TEST_F(SimDeviceRelay, FaultsAreTheSimulatorsOwn) {
  StartBoard(true, test::Faults({"corrupt-write=1"}));
  EXPECT_EQ(RunSession(RunGoal::Program, Demo()), SessionOutcome::VerifyFailed);
  Stop();
  EXPECT_EQ(Ended(), RelayEnd::Stopped);
  EXPECT_EQ(transport_->leaves(), 1);
  TearDown();

  StartBoard(true, test::Faults({"vanish-after=2"}));
  EXPECT_EQ(RunSession(RunGoal::Program, Demo()), SessionOutcome::DeviceGone);
  EXPECT_EQ(Ended(), RelayEnd::Vanished);
}

TEST_F(SimDeviceRelay, LeavesAfterItsTimeOrWhenStopped) {
  RelayOptions timed;
  timed.leave_after_seconds = 0.05;
  const auto start = std::chrono::steady_clock::now();
  StartBoard(true, {}, timed);
  EXPECT_EQ(Ended(), RelayEnd::PulledOut);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(40));
  EXPECT_TRUE(transport_->left());
  TearDown();

  StartBoard(false);
  Stop();
  EXPECT_EQ(Ended(), RelayEnd::Stopped);
  EXPECT_TRUE(transport_->left());
}

// --stay: the start command does not take the board off the bus; its
// bootloader answers again once the simulated one is back, flash kept.
TEST_F(SimDeviceRelay, WithStayTheBoardIsBackInItsBootloaderAfterTheStart) {
  CScaledClock fast(20.0);  // the two seconds until it is back: 100 ms
  RelayOptions stay;
  stay.stay = true;
  StartBoard(true, {}, stay, fast);
  EXPECT_EQ(RunSession(RunGoal::Program, Demo()), SessionOutcome::Verified);
  EXPECT_FALSE(transport_->left());
  EXPECT_EQ(RunSession(RunGoal::Verify, Demo()), SessionOutcome::Verified);
  Stop();
  EXPECT_EQ(Ended(), RelayEnd::Stopped);
  EXPECT_EQ(transport_->leaves(), 1);
}

// --- the command line ---------------------------------------------------

struct ArgsCase {
  std::vector<std::string> args;
  std::string problem;  // "" for none
};

std::string Resolve(const std::vector<std::string>& words, SimOptions* options) {
  CLI::App app;
  DeviceArgs args;
  DefineDeviceOptions(app, args);
  std::vector<std::string> reversed(words.rbegin(), words.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError& error) {
    return std::string("parse: ") + error.what();
  }
  return ResolveDeviceArgs(args, options);
}

TEST(SimDeviceArgs, OneTransportTheCliFaultsAndASerialTheHostListsAsGiven) {
  const ArgsCase cases[] = {
      {{"--uhid"}, ""},
      {{"--gadget"}, ""},
      {{"--gadget", "dummy_udc.1", "--serial", "BOARD-7"}, ""},
      {{}, "give one of --uhid and --gadget"},
      {{"--uhid", "--gadget"}, "give one of --uhid and --gadget"},
      {{"--uhid", "--sim-fault", "corrupt-write=3", "--sim-fault", "late-reply=1:500"}, ""},
      // The CLI's own parser and its words.
      {{"--uhid", "--sim-fault", "bogus"}, "bad --sim-fault 'bogus'"},
      {{"--uhid", "--sim-fault", "silent@2"}, "is meant for device 2, but there is 1"},
      {{"--uhid", "--sim-fault", "deny-open=1"}, "the kernel and the udev rule decide"},
      {{"--uhid", "--serial", ""}, "--serial must be 1 to 63 characters long"},
      {{"--uhid", "--serial", std::string(64, 'A')}, "--serial must be 1 to 63 characters long"},
      {{"--uhid", "--serial", "tab\there"}, "--serial must be printable ASCII"},
      {{"--uhid", "--serial", "gr\xC3\xBC\xC3\x9F"}, "--serial must be printable ASCII"},
      {{"--uhid", "--leave-after", "0"}, "parse:"},
      {{"--uhid", "--sim-flash-in", "/nonexistent/fw.hex"}, "--sim-flash-in"},
  };
  for (const ArgsCase& c : cases) {
    SimOptions options;
    const std::string problem = Resolve(c.args, &options);
    if (c.problem.empty()) {
      EXPECT_EQ(problem, "") << testing::PrintToString(c.args);
    } else {
      EXPECT_THAT(problem, HasSubstr(c.problem)) << testing::PrintToString(c.args);
    }
  }
  SimOptions options;
  ASSERT_EQ(
      Resolve({"--uhid", "--sim-fault", "corrupt-write=3", "--sim-flash-in", Demo()}, &options),
      "");
  ASSERT_EQ(options.faults.size(), 1u);
  EXPECT_EQ(options.faults[0].kind, SimFault::Kind::CorruptWrite);
  ASSERT_NE(options.flash, nullptr);
  EXPECT_THAT(*options.flash, test::SameFlash(test::ImageOf(Demo())));
}

// --- refusals before anything is made ----------------------------------

class GadgetRefusal : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() / ("halvor-gadget-" + std::to_string(getpid()));
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_ / "config" / "usb_gadget");
    std::filesystem::create_directories(root_ / "udc");
    places_.configfs = (root_ / "config").string();
    places_.udc_class = (root_ / "udc").string();
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  void Controller(const std::string& name) {
    std::filesystem::create_directories(root_ / "udc" / name);
  }
  void Gadget(const std::string& name, const std::string& udc) {
    std::filesystem::create_directories(root_ / "config" / "usb_gadget" / name);
    std::ofstream(root_ / "config" / "usb_gadget" / name / "UDC") << udc << "\n";
  }
  std::string Refusal(const std::string& udc) {
    std::string error;
    EXPECT_EQ(MakeGadgetTransport(DeviceIdentity{"S1"}, udc, places_, &error), nullptr);
    return error;
  }

  std::filesystem::path root_;
  GadgetPlaces places_;
};

TEST_F(GadgetRefusal, SaysWhatIsMissingOrTaken) {
  EXPECT_THAT(Refusal(""), HasSubstr("no USB device controller"));
  EXPECT_THAT(Refusal(""), HasSubstr("sudo modprobe dummy_hcd"));
  Controller("dummy_udc.0");
  Controller("dummy_udc.1");
  Gadget("other", "dummy_udc.0");
  Gadget("idle", "");
  EXPECT_EQ(Refusal("musb-hdrc.0"),
            "there is no USB device controller musb-hdrc.0 (there is dummy_udc.0, dummy_udc.1)");
  EXPECT_EQ(Refusal("dummy_udc.0"),
            "the USB device controller dummy_udc.0 is in use by another gadget");
  Gadget("another", "dummy_udc.1");
  EXPECT_THAT(Refusal(""), HasSubstr("every USB device controller is in use"));

  std::filesystem::remove_all(root_ / "config" / "usb_gadget");
  EXPECT_THAT(Refusal(""), HasSubstr("is not mounted on " + places_.configfs));
}

TEST(UhidRefusal, AMissingNodeSaysToLoadTheModule) {
  std::string error;
  EXPECT_EQ(MakeUhidTransport(DeviceIdentity{"S1"}, "/nonexistent/uhid", &error), nullptr);
  EXPECT_EQ(error,
            "/nonexistent/uhid is missing: the uhid module is not loaded (sudo modprobe uhid)");
}

}  // namespace
}  // namespace halvor::simdevice
