#include "cli/audit_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "cli/device_run.h"
#include "common/build_config.h"
#include "hex/hex_source.h"

namespace halvor::cli {
namespace {

std::string HostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

std::string Absolute(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  return ec ? path : absolute.lexically_normal().string();
}

}  // namespace

CAuditLog::~CAuditLog() {
  if (fd_ >= 0) close(fd_);
}

bool CAuditLog::Open(const std::string& path, std::string* error) {
  path_ = path;
  // Non-blocking only for the open itself: a FIFO without a reader is
  // refused instead of waited for.
  fd_ = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd_ < 0) {
    *error = "cannot open the audit file " + path + ": " + std::strerror(errno);
    return false;
  }
  const int flags = fcntl(fd_, F_GETFL);
  if (flags >= 0) fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
  return true;
}

bool CAuditLog::Append(const Json& record, std::string* error) {
  const std::string line = JsonLine(record) + "\n";
  // One write: with O_APPEND the kernel places the whole line at the end of
  // the file, whoever else appends at the same moment.
  ssize_t written;
  do {
    written = write(fd_, line.data(), line.size());
  } while (written < 0 && errno == EINTR);
  int why = errno;
  if (written == static_cast<ssize_t>(line.size())) {
    if (fsync(fd_) == 0) return true;
    why = errno;
  } else if (written > 0) {
    why = ENOSPC;  // a short write to a regular file: the disk is full
    // End the torn line, if there is room for that much, so that the lines
    // other runs append after it still parse.
    [[maybe_unused]] const ssize_t ended = write(fd_, "\n", 1);
  } else if (written == 0) {
    why = ENOSPC;
  }
  *error = "cannot write the audit file " + path_ + ": " + std::strerror(why);
  return false;
}

std::string UtcNow() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm utc{};
  gmtime_r(&now.tv_sec, &utc);
  char text[40];
  const size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  std::snprintf(text + n, sizeof text - n, ".%03ldZ", now.tv_nsec / 1000000);
  return text;
}

Json AuditRecord(const RunPlan& plan, const BoardOutcome& outcome) {
  Json r;
  r["time"] = UtcNow();
  r["host"] = HostName();
  r["tool"] = "halvor-cli";
  r["version"] = kHalvorVersion;
  r["command"] = plan.command;
  // Standard input has no path to make absolute: it stays "-". An erase or
  // start run reads no file.
  if (plan.hex_path.empty()) {
    r["file"] = nullptr;
  } else {
    r["file"] = plan.hex_path == kStandardInputName ? plan.hex_path : Absolute(plan.hex_path);
  }
  r["sha256"] = outcome.sha256.empty() ? Json() : Json(outcome.sha256);
  r["format"] = outcome.format.empty() ? Json() : Json(outcome.format);
  if (outcome.image) {
    r["start"] = Hex32(outcome.image->start);
    r["length"] = outcome.image->length;
    r["checksum"] = Hex16(outcome.image->checksum);
  } else {
    r["start"] = nullptr;
    r["length"] = nullptr;
    r["checksum"] = nullptr;
  }
  r["device"] = outcome.device.path.empty() ? Json() : DeviceJson(outcome.device);
  r["bootloader_version"] = outcome.version ? Json(VersionText(*outcome.version)) : Json();
  r["result"] = ResultName(outcome.result, plan.goal);
  r["exit_code"] = outcome.code();
  r["seconds"] = outcome.seconds;
  AddRunFacts(r, outcome);
  return r;
}

void AddRunFacts(Json& record, const BoardOutcome& outcome) {
  record["phase"] = PhaseName(outcome.phase);
  record["started"] = outcome.started ? Json(*outcome.started) : Json();
  record["forced"] = outcome.forced;
  record["problems"] = outcome.problems ? Json(*outcome.problems) : Json();
}

}  // namespace halvor::cli
