/*
 * Builds a USB gadget with one HID function in configfs, binds it to a free USB device controller,
 * and hands the function's character device to the relay as its transport. MakeGadgetTransport
 * picks a per-process gadget directory. CGadgetTransport::Make then writes the device ids,
 * strings, configuration and HID function, links the function into the configuration and writes a
 * controller name to UDC. Any failing step leaves one line in *error and calls Teardown, which
 * undoes as much of the tree as exists. Once bound, TakeOutput and SendInput use the function's
 * node nonblocking, and Leave (also reached from the destructor) runs Teardown at most once.
 */
#include "sim-device/gadget_transport.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "protocol/commands.h"

namespace halvor::simdevice {
namespace {

namespace fs = std::filesystem;

// Both are relative to the gadget directory; Teardown's rmdir list spells out the same subpaths
// and has to change with them.
constexpr const char* kFunction = "functions/hid.usb0";
constexpr const char* kConfig = "configs/c.1";

// Attribute files end in a newline, so "dummy_udc.0\n" becomes "dummy_udc.0" and then compares
// equal to a controller's directory name.
std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// A file that cannot be opened yields "", which ControllersInUse and the device-number lookup
// treat as nothing there.
std::string ReadText(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return Trimmed(text.str());
}

// Writes one configfs attribute; 0 or the errno of the failure.
int WriteAttr(const fs::path& file, const void* data, size_t size) {
  // A short write becomes EIO, so the caller still gets a nonzero result when write set no errno;
  // a negative result keeps its errno.
  const int fd = open(file.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  const ssize_t n = write(fd, data, size);
  const int why = n == static_cast<ssize_t>(size) ? 0 : (n < 0 ? errno : EIO);
  close(fd);
  return why;
}
// Writes exactly the text's bytes with no terminator; callers add "\n" where the attribute wants
// one, as for UDC.
int WriteAttr(const fs::path& file, const std::string& text) {
  return WriteAttr(file, text.data(), text.size());
}

// Four uppercase hex digits after 0x, e.g. 10 gives "0x000A"; the 8-byte buffer holds those 6
// characters and the terminator.
std::string Hex4(uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", value);
  return text;
}

// The controllers in the order a person counts them (dummy_udc.2 before
// dummy_udc.10).
std::vector<std::string> Controllers(const std::string& udcClass) {
  std::vector<std::string> names;
  std::error_code error;
  // The error_code form gives an empty list instead of throwing when the class directory is
  // missing, so Make can say there is no controller.
  for (const auto& entry : fs::directory_iterator(udcClass, error)) {
    names.push_back(entry.path().filename().string());
  }
  // Shorter names first, then by text: "dummy_udc.2" (11 characters) before "dummy_udc.10" (12).
  // This matches counting order only while names share a prefix.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  return names;
}

// The controllers some gadget is bound to already.
std::set<std::string> ControllersInUse(const fs::path& gadgets) {
  std::set<std::string> used;
  std::error_code error;
  // Called before this process's own gadget directory exists; gadgets that are not bound have an
  // empty UDC and are skipped.
  for (const auto& entry : fs::directory_iterator(gadgets, error)) {
    const std::string udc = ReadText(entry.path() / "UDC");
    if (!udc.empty()) used.insert(udc);
  }
  return used;
}

std::string Joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

// Each /proc/mounts line starts with device, mount point and type. The answer only chooses which
// of two messages Make gives when usb_gadget is missing.
bool ConfigfsMounted(const std::string& at) {
  std::ifstream mounts("/proc/mounts");
  for (std::string line; std::getline(mounts, line);) {
    std::istringstream fields(line);
    std::string what, where, type;
    fields >> what >> where >> type;
    if (where == at && type == "configfs") return true;
  }
  return false;
}

class CGadgetTransport : public IDeviceTransport {
 public:
  // Only stores the path; nothing is created until Make.
  explicit CGadgetTransport(fs::path gadget) : gadget_(std::move(gadget)) {}
  // A transport dropped without Leave is still unbound and its tree removed.
  ~CGadgetTransport() override { Leave(); }

  const char* Name() const override { return "gadget"; }
  int Fd() const override { return fd_; }
  // Never empty, so the relay announces the device on its first pass.
  std::string Where() override { return "USB device controller " + udc_; }

  // Builds the gadget's tree and binds it; one line in *error when not.
  bool Make(const DeviceIdentity& identity, const std::string& wantedUdc,
            const GadgetPlaces& places, std::string* error);

  bool TakeOutput(std::vector<ReportData>* reports) override {
    // Reads until the nonblocking node is drained: EAGAIN ends with success, EINTR retries, any
    // other error reports the transport failed.
    for (;;) {
      // A read takes what is left of one output report: give room for a
      // whole one, so each read is one report.
      uint8_t buffer[1024];
      const ssize_t n = read(fd_, buffer, sizeof buffer);
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno == EAGAIN;
      }
      if (n == 0) return true;
      // usbhid took the report ID off: this is the data alone.
      reports->push_back(FrameDataOfOutput(buffer, static_cast<size_t>(n), false));
    }
  }

  bool SendInput(const uint8_t* data, size_t count, const std::atomic<bool>& stop) override {
    // The IN endpoint holds one report until the host polls for it, which
    // it does only while a program has the device open: wait for room,
    // but not past a stop.
    count = std::min(count, kReportData);
    // A full write succeeds; a short write or an error other than EAGAIN or EINTR fails. Otherwise
    // it waits up to 100 ms for room and checks stop again, so a stop is noticed within about that
    // long.
    while (!stop) {
      const ssize_t n = write(fd_, data, count);
      if (n == static_cast<ssize_t>(count)) return true;
      if (n >= 0 || (errno != EAGAIN && errno != EINTR)) return false;
      pollfd room = {fd_, POLLOUT, 0};
      poll(&room, 1, 100);
    }
    return false;
  }

  void Leave() override {
    // left_ is tested and set under the mutex, so only the first call tears down; the destructor's
    // call after the relay's does nothing.
    std::lock_guard lock(leave_mutex_);
    if (left_) return;
    left_ = true;
    Teardown();
  }

 private:
  void Teardown();

  const fs::path gadget_;
  std::string udc_;
  // True only after a UDC write succeeded, so Teardown unbinds only what was bound.
  bool bound_ = false;
  int fd_ = -1;
  std::mutex leave_mutex_;
  bool left_ = false;
};

void CGadgetTransport::Teardown() {
  // Unbinding is the disconnect the host sees; the rest only tidies up,
  // each step as far as the tree got.
  if (bound_) WriteAttr(gadget_ / "UDC", "\n");
  bound_ = false;
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  std::error_code ignored;
  // configfs refuses to remove a directory that still holds links or subdirectories. That is why
  // the link goes first and the rmdir list runs deepest first, ending with "" for the gadget
  // directory itself. Directories that were never made just fail to go, and that is ignored.
  fs::remove(gadget_ / kConfig / "hid.usb0", ignored);
  for (const char* dir : {"configs/c.1/strings/0x409", kConfig, kFunction, "strings/0x409", ""}) {
    rmdir((gadget_ / dir).c_str());
  }
}

bool CGadgetTransport::Make(const DeviceIdentity& identity, const std::string& wantedUdc,
                            const GadgetPlaces& places, std::string* error) {
  const fs::path gadgets = fs::path(places.configfs) / "usb_gadget";
  std::error_code ec;
  // usb_gadget appears only once gadget support is loaded, so a missing mount is told apart from a
  // missing module by reading /proc/mounts.
  if (!fs::is_directory(gadgets, ec)) {
    *error = ConfigfsMounted(places.configfs)
                 ? "the kernel's USB gadget support is not loaded (sudo modprobe libcomposite)"
                 : "configfs is not mounted on " + places.configfs +
                       " (sudo mount -t configfs none " + places.configfs + ")";
    return false;
  }
  // Controllers are checked before anything is made, so these refusals leave nothing to tidy up.
  const std::vector<std::string> controllers = Controllers(places.udc_class);
  if (controllers.empty()) {
    *error = "there is no USB device controller to attach the gadget to (none in " +
             places.udc_class +
             "); on a machine without one the loopback controller serves (sudo modprobe dummy_hcd)";
    return false;
  }
  std::vector<std::string> candidates;
  const std::set<std::string> used = ControllersInUse(gadgets);
  // A named controller must exist and be free; otherwise every free one becomes a candidate, in
  // counting order.
  if (!wantedUdc.empty()) {
    if (std::find(controllers.begin(), controllers.end(), wantedUdc) == controllers.end()) {
      *error = "there is no USB device controller " + wantedUdc + " (there is " +
               Joined(controllers) + ")";
      return false;
    }
    if (used.count(wantedUdc) != 0) {
      *error = "the USB device controller " + wantedUdc + " is in use by another gadget";
      return false;
    }
    candidates.push_back(wantedUdc);
  } else {
    for (const std::string& c : controllers) {
      if (used.count(c) == 0) candidates.push_back(c);
    }
    if (candidates.empty()) {
      *error =
          "every USB device controller is in use by another gadget (" + Joined(controllers) + ")";
      return false;
    }
  }

  // From this mkdir on, each failure goes through fail, so the partial tree is removed. EACCES or
  // EPERM here means the process lacks root.
  if (mkdir(gadget_.c_str(), 0755) != 0) {
    const int why = errno;
    *error = why == EACCES || why == EPERM
                 ? "may not make a USB gadget in " + gadgets.string() + ": it needs root (sudo)"
                 : "cannot make " + gadget_.string() + ": " + std::strerror(why);
    return false;
  }
  // Records the message with strerror, tears down and returns false, so each step can simply
  // return fail(...).
  const auto fail = [&](const std::string& what, int why) {
    *error = what + ": " + std::strerror(why);
    Teardown();
    return false;
  };
  const std::pair<const char*, std::string> ids[] = {
      {"idVendor", Hex4(TargetVendorId)},
      {"idProduct", Hex4(TargetProductId)},
      {"bcdDevice", "0x0100"},
      {"bcdUSB", "0x0200"},
  };
  for (const auto& [name, value] : ids) {
    if (int why = WriteAttr(gadget_ / name, value))
      return fail("cannot set the gadget's " + std::string(name), why);
  }
  // Parents before children: the configuration's strings directory needs configs/c.1 to exist.
  for (const char* dir : {"strings/0x409", kConfig, "configs/c.1/strings/0x409"}) {
    if (mkdir((gadget_ / dir).c_str(), 0755) != 0)
      return fail("cannot make " + (gadget_ / dir).string(), errno);
  }
  const std::pair<const char*, std::string> strings[] = {
      {"strings/0x409/serialnumber", identity.serial},
      {"strings/0x409/manufacturer", identity.manufacturer},
      {"strings/0x409/product", identity.product},
      {"configs/c.1/strings/0x409/configuration", "bootloader"},
  };
  for (const auto& [name, value] : strings) {
    if (int why = WriteAttr(gadget_ / name, value))
      return fail("cannot set the gadget's " + std::string(name), why);
  }
  // These three errors are read as the HID function module being absent. That case gets its own
  // message without strerror, so it calls Teardown directly.
  if (mkdir((gadget_ / kFunction).c_str(), 0755) != 0) {
    const int why = errno;
    if (why == ENOENT || why == ENODEV || why == EINVAL) {
      *error = "the kernel's HID gadget function is not loaded (sudo modprobe usb_f_hid)";
      Teardown();
      return false;
    }
    return fail("cannot make the HID function", why);
  }
  const std::vector<uint8_t>& descriptor = ReportDescriptor();
  // report_length is the 64 bytes of frame data, the same size as the descriptor's input and
  // output reports.
  const std::pair<const char*, std::string> function[] = {
      {"protocol", "0"}, {"subclass", "0"}, {"report_length", std::to_string(kReportData)}};
  for (const auto& [name, value] : function) {
    if (int why = WriteAttr(gadget_ / kFunction / name, value))
      return fail("cannot set the HID function's " + std::string(name), why);
  }
  if (int why =
          WriteAttr(gadget_ / kFunction / "report_desc", descriptor.data(), descriptor.size())) {
    return fail("cannot set the HID function's report descriptor", why);
  }
  // The link from the configuration to the function is what puts the HID function into the
  // configuration.
  if (symlink((gadget_ / kFunction).c_str(), (gadget_ / kConfig / "hid.usb0").c_str()) != 0) {
    return fail("cannot put the HID function in the gadget's configuration", errno);
  }

  // Two programs may pick the same free controller at once: the one that
  // binds second is refused as busy and takes the next.
  int why = EBUSY;
  for (const std::string& c : candidates) {
    why = WriteAttr(gadget_ / "UDC", c + "\n");
    if (why == 0) {
      udc_ = c;
      bound_ = true;
      break;
    }
    if (why != EBUSY) break;
  }
  if (!bound_) {
    return fail(why == EBUSY ? "every free USB device controller was taken meanwhile"
                             : "cannot attach the gadget to " + candidates.front(),
                why);
  }

  // The function's character device exists once the gadget is bound; its
  // node comes from devtmpfs a moment later.
  const std::string number = ReadText(gadget_ / kFunction / "dev");
  std::string node;
  std::ifstream uevent("/sys/dev/char/" + number + "/uevent");
  for (std::string line; std::getline(uevent, line);) {
    if (line.rfind("DEVNAME=", 0) == 0) node = "/dev/" + line.substr(8);
  }
  if (node.empty())
    return fail("cannot find the HID function's device node (" + number + ")", ENODEV);
  // Up to 200 tries 10 ms apart, about two seconds, for devtmpfs to make the node. O_NONBLOCK
  // keeps TakeOutput from blocking and makes SendInput's writes return EAGAIN when full.
  for (int tries = 0; tries < 200 && fd_ < 0; ++tries) {
    fd_ = open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (fd_ < 0) return fail("cannot open " + node, errno);
  return true;
}

}  // namespace

std::unique_ptr<IDeviceTransport> MakeGadgetTransport(const DeviceIdentity& identity,
                                                      const std::string& udc,
                                                      const GadgetPlaces& places,
                                                      std::string* error) {
  // Named after the process id, so two instances build separate gadgets side by side.
  const fs::path gadget =
      fs::path(places.configfs) / "usb_gadget" / ("halvor-sim-" + std::to_string(getpid()));
  auto transport = std::make_unique<CGadgetTransport>(gadget);
  // On failure Make has already torn down. The destructor's Leave then finds nothing bound or
  // open, and its removals fail silently.
  if (!transport->Make(identity, udc, places, error)) return nullptr;
  return transport;
}

}  // namespace halvor::simdevice
