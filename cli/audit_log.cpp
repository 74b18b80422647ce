/*
 * Writes the audit record of each board's run. CAuditLog::Open must come first: it sets the path
 * that Append's messages name and opens the file that Append writes to. Append turns a record into
 * one JSON line and sends it out under a mutex, so one process's boards write one after another.
 * AuditRecord builds the record from the run plan and the board's outcome, using UtcNow for the
 * time and AddRunFacts for the facts the JSON result shares, and writes null wherever a value is
 * not known.
 */
#include "cli/audit_log.h"

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "cli/device_run.h"
#include "cli/expected_firmware.h"
#include "common/build_config.h"
#include "common/utf8_path.h"
#include "hex/hex_source.h"

namespace halvor::cli {
namespace {

// On any filesystem error the path is returned as given. lexically_normal only rewrites the text,
// so with /work as the current folder "fw/../a.hex" becomes /work/a.hex, and links are not
// resolved.
std::string Absolute(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(PathFromUtf8(path), ec);
  return ec ? path : Utf8FromPath(absolute.lexically_normal());
}

}  // namespace

bool CAuditLog::Open(const std::string& path, std::string* error) {
  // Stored before the open is tried, so a later Append can name the file even if this open fails.
  path_ = path;
  std::string why;
  if (file_.Open(path, &why)) return true;
  *error = "cannot open the audit file " + path + ": " + why;
  return false;
}

bool CAuditLog::Append(const Json& record, std::string* error) {
  const std::string line = JsonLine(record) + "\n";
  std::string why;
  {
    // The lock covers only the write; the error text is built after it is released, so a failing
    // board does not hold up the others.
    const std::lock_guard<std::mutex> one_at_a_time(append_);
    if (file_.Append(line, &why)) return true;
  }
  *error = "cannot write the audit file " + path_ + ": " + why;
  return false;
}

std::string UtcNow() {
  using namespace std::chrono;
  // Cut to whole milliseconds first, so the day and the time of day come from one instant; for
  // 09:14:03.250 the fields below are 9, 14, 3 and 250.
  const auto now = floor<milliseconds>(system_clock::now());
  const auto day = floor<days>(now);
  const year_month_day date{day};
  const hh_mm_ss<milliseconds> time{now - day};
  // The text is 24 characters for a four-digit year, so 40 leaves room; snprintf would cut a
  // longer one rather than overrun.
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", int{date.year()},
                unsigned{date.month()}, unsigned{date.day()},
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()),
                static_cast<int>(time.subseconds().count()));
  return text;
}

Json AuditRecord(const RunPlan& plan, const BoardOutcome& outcome) {
  Json r;
  r["time"] = UtcNow();
  r["host"] = platform::HostName();
  r["tool"] = "halvor-cli";
  r["version"] = kHalvorVersion;
  r["command"] = plan.command;
  // Standard input has no path to make absolute: it stays "-". An erase or
  // start run reads no file.
  if (plan.hex_path.empty()) {
    // The key is still written as null, so the same field is present whether or not a file was
    // read.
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
  // An empty device path means no device was opened, so the whole device field is null rather than
  // an object of empty strings.
  r["device"] = outcome.device.path.empty() ? Json() : DeviceJson(outcome.device);
  r["bootloader_version"] = outcome.version ? Json(VersionText(*outcome.version)) : Json();
  r["result"] = ResultName(outcome.result, plan.goal);
  r["exit_code"] = outcome.code();
  r["seconds"] = outcome.seconds;
  AddRunFacts(r, outcome);
  AddPinFacts(r, plan, outcome);
  return r;
}

void AddRunFacts(Json& record, const BoardOutcome& outcome) {
  // Each optional fact becomes null when it is unset, while forced is always a boolean because
  // --force is either given or not.
  record["phase"] = outcome.phase ? Json(PhaseName(*outcome.phase)) : Json();
  record["started"] = outcome.started ? Json(*outcome.started) : Json();
  record["forced"] = outcome.forced;
  record["problems"] = outcome.problems ? Json(*outcome.problems) : Json();
  record["notes"] = outcome.notes ? Json(*outcome.notes) : Json();
}

}  // namespace halvor::cli
