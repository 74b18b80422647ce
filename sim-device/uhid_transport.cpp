#include "sim-device/uhid_transport.h"

#include <fcntl.h>
#include <linux/input.h>
#include <linux/uhid.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "protocol/commands.h"

namespace halvor::simdevice {
namespace {

void CopyText(const std::string& text, __u8* to, size_t capacity) {
  const size_t n = std::min(text.size(), capacity - 1);
  std::memcpy(to, text.data(), n);
  to[n] = 0;
}

// The hidraw node of the HID device whose physical location is `phys`:
// each instance names itself uniquely there, since several may run.
std::string HidrawOfPhys(const std::string& phys) {
  std::error_code error;
  const std::string wanted = "HID_PHYS=" + phys;
  for (const auto& entry : std::filesystem::directory_iterator("/sys/class/hidraw", error)) {
    std::ifstream uevent(entry.path() / "device" / "uevent");
    for (std::string line; std::getline(uevent, line);) {
      if (line == wanted) return "/dev/" + entry.path().filename().string();
    }
  }
  return "";
}

class CUhidTransport : public IDeviceTransport {
 public:
  CUhidTransport(int fd, std::string phys) : fd_(fd), phys_(std::move(phys)) {}
  ~CUhidTransport() override {
    Leave();
    close(fd_);
  }

  const char* Name() const override { return "uhid"; }
  int Fd() const override { return fd_; }

  std::string Where() override {
    if (node_.empty() && started_) node_ = HidrawOfPhys(phys_);
    return node_;
  }

  bool TakeOutput(std::vector<ReportData>* reports) override {
    for (;;) {
      uhid_event event{};
      const ssize_t n = read(fd_, &event, sizeof event);
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno == EAGAIN;
      }
      if (n == 0) return false;
      switch (event.type) {
        case UHID_START:
          started_ = true;
          break;
        case UHID_OUTPUT:
          // hidraw hands over the whole write: the report ID first.
          reports->push_back(FrameDataOfOutput(event.u.output.data,
                                               std::min<size_t>(event.u.output.size, UHID_DATA_MAX),
                                               /*reportIdFirst=*/true));
          break;
        // The bootloader has no feature reports: refused, as a board
        // stalls such a request.
        case UHID_GET_REPORT:
          Refuse(UHID_GET_REPORT_REPLY, event.u.get_report.id);
          break;
        case UHID_SET_REPORT:
          Refuse(UHID_SET_REPORT_REPLY, event.u.set_report.id);
          break;
        default:  // open, close, stop: nothing to do
          break;
      }
    }
  }

  bool SendInput(const uint8_t* data, size_t count, const std::atomic<bool>&) override {
    // The kernel takes it at once (or drops it when nobody has the node
    // open), so this never waits.
    uhid_event event{};
    event.type = UHID_INPUT2;
    event.u.input2.size = static_cast<__u16>(std::min(count, kReportData));
    std::memcpy(event.u.input2.data, data, event.u.input2.size);
    return Send(event);
  }

  void Leave() override {
    std::lock_guard lock(leave_mutex_);
    if (left_) return;
    left_ = true;
    uhid_event event{};
    event.type = UHID_DESTROY;
    Send(event);
  }

 private:
  // The reply to a GET_REPORT or SET_REPORT: an I/O error (both replies
  // start with the request's id and the error).
  void Refuse(__u32 replyType, __u32 id) {
    uhid_event reply{};
    reply.type = replyType;
    reply.u.get_report_reply.id = id;
    reply.u.get_report_reply.err = EIO;
    Send(reply);
  }
  bool Send(const uhid_event& event) {
    for (;;) {
      const ssize_t n = write(fd_, &event, sizeof event);
      if (n == static_cast<ssize_t>(sizeof event)) return true;
      if (n < 0 && errno == EINTR) continue;
      return false;
    }
  }

  const int fd_;
  const std::string phys_;
  std::atomic<bool> started_{false};
  std::string node_;
  std::mutex leave_mutex_;
  bool left_ = false;
};

}  // namespace

std::unique_ptr<IDeviceTransport> MakeUhidTransport(const DeviceIdentity& identity,
                                                    const std::string& node, std::string* error) {
  const int fd = open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int why = errno;
    if (why == ENOENT || why == ENODEV || why == ENXIO) {
      *error = node + " is missing: the uhid module is not loaded (sudo modprobe uhid)";
    } else if (why == EACCES || why == EPERM) {
      *error = "may not open " + node + ": making a HID device needs root (sudo)";
    } else {
      *error = "cannot open " + node + ": " + std::strerror(why);
    }
    return nullptr;
  }
  const std::string phys = "halvor-sim-device/" + std::to_string(getpid());
  uhid_event create{};
  create.type = UHID_CREATE2;
  CopyText(identity.product, create.u.create2.name, sizeof create.u.create2.name);
  CopyText(phys, create.u.create2.phys, sizeof create.u.create2.phys);
  CopyText(identity.serial, create.u.create2.uniq, sizeof create.u.create2.uniq);
  const std::vector<uint8_t>& descriptor = ReportDescriptor();
  create.u.create2.rd_size = static_cast<__u16>(descriptor.size());
  std::memcpy(create.u.create2.rd_data, descriptor.data(), descriptor.size());
  // Said to be on USB, as the board is: programs that list USB HID
  // devices only (hidapi does) list it, without a USB port.
  create.u.create2.bus = BUS_USB;
  create.u.create2.vendor = TargetVendorId;
  create.u.create2.product = TargetProductId;
  create.u.create2.version = 0x0100;
  if (write(fd, &create, sizeof create) != static_cast<ssize_t>(sizeof create)) {
    *error =
        std::string("cannot make the HID device through ") + node + ": " + std::strerror(errno);
    close(fd);
    return nullptr;
  }
  return std::make_unique<CUhidTransport>(fd, phys);
}

}  // namespace halvor::simdevice
