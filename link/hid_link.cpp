#include "link/hid_link.h"

#include <algorithm>
#include <cstring>

#include "link/access_advice.h"

namespace halvor {
namespace {

std::string Lower(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool Matches(const HidDeviceInfo& info, uint32_t vendorId, uint32_t productId) {
  return info.vendor_id == vendorId && info.product_id == productId;
}

}  // namespace

std::string WrongReportsText(const std::string& path) {
  return "Cannot use " + path +
         ": its HID reports are not the bootloader's 64 bytes; it is another device with the "
         "same IDs";
}

CHidLink::CHidLink(IHidBackend& backend, const CClock& clock) : backend_(backend), clock_(clock) {}

CHidLink::~CHidLink() { Close(); }

bool CHidLink::Open(uint32_t vendorId, uint32_t productId) {
  return Open(vendorId, productId, HidChoice{}).status == HidOpenStatus::Opened;
}

HidOpenResult CHidLink::Open(uint32_t vendorId, uint32_t productId, const HidChoice& choice) {
  // A refusal for lack of rights is often only a moment old: the node exists
  // before udev has applied the rule. Try again with a growing pause for a
  // short while before reporting it.
  uint32_t waited = 0;
  uint32_t pause = kAccessFirstBackoffMs;
  for (;;) {
    HidOpenResult result = OpenOnce(vendorId, productId, choice);
    if (result.status != HidOpenStatus::AccessDenied || waited >= kAccessRetryMs) return result;
    clock_.SleepMs(pause);
    waited += pause;
    pause = std::min<uint32_t>(pause * 2, 400);
  }
}

HidOpenResult CHidLink::OpenOnce(uint32_t vendorId, uint32_t productId, const HidChoice& choice) {
  HidOpenResult result;
  opened_ = false;
  SetDevice(nullptr);
  if (backend_.Available()) {
    for (HidDeviceInfo& info : backend_.EnumerateMatching(static_cast<uint16_t>(vendorId),
                                                          static_cast<uint16_t>(productId))) {
      if (!Matches(info, vendorId, productId) || !choice.Fits(info)) continue;
      result.matches.push_back(std::move(info));
    }
  }
  std::vector<std::string> problems;
  if (choice.only && result.matches.size() > 1) {
    result.status = HidOpenStatus::Several;
  } else {
    bool denied = false;
    bool failed = false;
    for (const HidDeviceInfo& info : result.matches) {
      OpenError error = OpenError::None;
      std::unique_ptr<IHidDevice> device = backend_.Open(info.path, &error);
      if (device) {
        SetDevice(std::move(device));
        std::lock_guard<std::mutex> lock(path_mutex_);
        opened_device_ = info;
        problems_.clear();
        reads_failing_ = false;
        opened_ = true;
        result.status = HidOpenStatus::Opened;
        result.device = info;
        return result;
      }
      // A node we may not open is the usual state before the udev rule is
      // installed (on Windows: while another program holds the device): say
      // so, and still try any further match.
      if (error == OpenError::AccessDenied) {
        problems.push_back(PermissionProblemText(info.path));
        denied = true;
      } else if (error == OpenError::WrongReports) {
        problems.push_back(WrongReportsText(info.path));
        failed = true;
      } else if (error == OpenError::Other) {
        failed = true;
      }
      // NotFound: it left between the listing and the open.
    }
    result.status = denied   ? HidOpenStatus::AccessDenied
                    : failed ? HidOpenStatus::Failed
                             : HidOpenStatus::NotFound;
  }
  std::lock_guard<std::mutex> lock(path_mutex_);
  problems_ = std::move(problems);
  return result;
}

void CHidLink::Close() {
  SetDevice(nullptr);
  opened_ = false;
}

void CHidLink::SetDevice(std::unique_ptr<IHidDevice> device) {
  std::lock_guard<std::mutex> io(io_mutex_);
  std::lock_guard<std::mutex> interrupt(interrupt_mutex_);
  device_ = std::move(device);
  interruptible_ = device_.get();
}

void CHidLink::InterruptRead() {
  std::lock_guard<std::mutex> interrupt(interrupt_mutex_);
  if (interruptible_ != nullptr) interruptible_->InterruptRead();
}

bool CHidLink::MatchesDevicePath(const std::string& text) const {
  std::lock_guard<std::mutex> lock(path_mutex_);
  // Nothing was ever opened: no removal notice can be about our device.
  if (opened_device_.path.empty()) return false;
  return Lower(text) == Lower(opened_device_.path);
}

std::string CHidLink::DevicePath() const {
  std::lock_guard<std::mutex> lock(path_mutex_);
  return opened_device_.path;
}

HidDeviceInfo CHidLink::OpenedDevice() const {
  std::lock_guard<std::mutex> lock(path_mutex_);
  return opened_device_;
}

std::vector<std::string> CHidLink::Problems() const {
  std::lock_guard<std::mutex> lock(path_mutex_);
  return problems_;
}

int CHidLink::Write(const uint8_t* data, int32_t length) {
  std::lock_guard<std::mutex> io(io_mutex_);
  if (!opened_ || !device_ || length <= 0 || data == nullptr) return 0;
  const size_t total = static_cast<size_t>(length);
  const size_t reports = (total - 1) / kReportData + 1;
  IoStatus first_failure = IoStatus::Ok;
  IoStatus last = IoStatus::Ok;
  for (size_t i = 0; i < reports; ++i) {
    if (i > 0 && stop_ != nullptr && stop_->load()) break;
    uint8_t report[kReportData + 1];
    std::memset(report, 0xFF, sizeof report);
    report[0] = 0;
    const size_t offset = i * kReportData;
    const size_t n = std::min(kReportData, total - offset);
    std::memcpy(report + 1, data + offset, n);
    // A failed report does not stop the rest: the device resynchronises on
    // the next SOH anyway, and the caller re-sends the whole frame later.
    last = device_->Write(report, sizeof report);
    if (last != IoStatus::Ok && first_failure == IoStatus::Ok) first_failure = last;
  }
  last_write_ = first_failure;
  return last == IoStatus::Ok ? 1 : 0;
}

void CHidLink::NoteRead(IoStatus status) {
  if (status != IoStatus::Error) {
    reads_failing_ = false;
  } else if (!reads_failing_) {
    failing_since_ = clock_.NowMs();
    reads_failing_ = true;
  }
}

bool CHidLink::ReadsFailingFor(uint32_t ms) const {
  return opened_ && reads_failing_ && clock_.NowMs() - failing_since_ >= ms;
}

uint16_t CHidLink::Read(uint8_t* destination) {
  std::lock_guard<std::mutex> io(io_mutex_);
  if (!opened_ || !device_) {
    last_read_ = IoStatus::Error;
    return 0;
  }
  uint8_t buffer[kReportData];
  size_t got = 0;
  IoStatus status = device_->Read(buffer, sizeof buffer, kReadTimeoutMs, &got);
  if (status == IoStatus::Ok && got == 0) status = IoStatus::Timeout;
  last_read_ = status;
  NoteRead(status);
  if (status != IoStatus::Ok) return 0;
  got = std::min(got, kReportData);
  // A short report (some backends drop trailing bytes) reads like one padded
  // with 0xFF, so the caller always sees a full 64 bytes.
  std::memcpy(destination, buffer, got);
  std::memset(destination + got, 0xFF, kReportData - got);
  return static_cast<uint16_t>(kReportData);
}

std::vector<HidDeviceInfo> CHidLink::Enumerate(uint32_t vendorId, uint32_t productId) const {
  std::vector<HidDeviceInfo> found;
  if (!backend_.Available()) return found;
  for (HidDeviceInfo& info : backend_.EnumerateMatching(static_cast<uint16_t>(vendorId),
                                                        static_cast<uint16_t>(productId))) {
    if (Matches(info, vendorId, productId)) found.push_back(std::move(info));
  }
  return found;
}

}  // namespace halvor
