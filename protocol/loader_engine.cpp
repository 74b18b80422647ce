// The engine's lifetime, the file it sends and what it tells about the
// current request. The request builder and the worker have files of their own.
#include "protocol/loader_engine.h"

namespace halvor {

CLoaderEngine::CLoaderEngine(IHidBackend& backend, const CClock& clock)
    : clock_(clock), link_(backend, clock) {
  link_.SetStopFlag(&stop_requested_);
}

CLoaderEngine::~CLoaderEngine() {
  StopWorker();
  link_.Close();
  hex_.Close();
}

bool CLoaderEngine::OpenLink(uint32_t vendorId, uint32_t productId) {
  return OpenLink(vendorId, productId, HidChoice{}).status == HidOpenStatus::Opened;
}

HidOpenResult CLoaderEngine::OpenLink(uint32_t vendorId, uint32_t productId,
                                      const HidChoice& choice) {
  HidOpenResult result = link_.Open(vendorId, productId, choice);
  if (result.status == HidOpenStatus::Opened) {
    std::lock_guard lock(mutex_);
    no_response_ = false;
  }
  return result;
}

bool CLoaderEngine::LoadHex(const FileChooser& choose) {
  // The chooser may be a dialog with its own event loop: the worker must not
  // wait on the request lock meanwhile. Load is never called while the worker
  // reads the file (the front ends keep Load disabled during a run).
  bool ok = hex_.Load(choose);
  std::lock_guard lock(mutex_);
  pending_length_ = 0;
  return ok;
}

bool CLoaderEngine::TakeHexSnapshot() {
  // Under the lock that every build takes: no batch can be read from the
  // snapshot while it is replaced. (Unlike Load, no dialog runs meanwhile.)
  std::lock_guard lock(mutex_);
  bool ok = hex_.TakeSnapshot();
  pending_length_ = 0;
  return ok;
}

void CLoaderEngine::HoldHex(const std::string& path, std::shared_ptr<const CHexSnapshot> snapshot) {
  std::lock_guard lock(mutex_);
  hex_.Hold(path, std::move(snapshot));
  pending_length_ = 0;
}

bool CLoaderEngine::LoadHexPath(const std::string& path) {
  return LoadHex([path]() -> std::optional<std::string> { return path; });
}

void CLoaderEngine::GetProgress(uint32_t& current, uint32_t& total) const {
  std::lock_guard lock(mutex_);
  switch (last_command_) {
    case CMD_PROGRAM:
      current = hex_.RecordsRead();
      total = hex_.LineCount();
      break;
    case CMD_VERSION:
    case CMD_ERASE:
    case CMD_VERIFY:
    case CMD_START_APP:
      current = static_cast<uint32_t>(attempts_total_ - attempts_left_);
      total = attempts_total_;
      break;
    default:
      break;
  }
}

CLoaderEngine::RequestSnapshot CLoaderEngine::Request() const {
  std::lock_guard lock(mutex_);
  RequestSnapshot s;
  s.transmit.assign(transmit_, transmit_ + transmit_length_);
  s.last_command = last_command_;
  s.attempts_left = attempts_left_;
  s.attempts_total = attempts_total_;
  s.retry_interval = retry_interval_;
  s.awaiting_reply = awaiting_reply_;
  s.no_response = no_response_;
  return s;
}

std::vector<uint8_t> CLoaderEngine::StagedBody() const {
  std::lock_guard lock(mutex_);
  return std::vector<uint8_t>(stage_, stage_ + stage_length_);
}

}  // namespace halvor
