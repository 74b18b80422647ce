// The system log's entries, as every platform sends them: their fields,
// their severity and the line a person reads.
#include "cli/system_log.h"

#include <cctype>

#include "cli/output.h"

namespace halvor::cli {
namespace {

std::string Upper(std::string name) {
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

// Strings come out without their JSON quotes; any other value comes out as its JSON text, so the
// number 0 gives "0" and true gives "true".
std::string Text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  return value.dump();
}

// A key that is missing or null gives the empty string, and the callers here treat empty as "not
// said".
std::string Said(const Json& record, const char* key) {
  const auto it = record.find(key);
  return it == record.end() || it->is_null() ? std::string() : Text(*it);
}

// RFC 5424's PARAM-VALUE: '"', '\' and ']' escaped.
std::string SdValue(const std::string& value) {
  std::string out;
  for (char c : value) {
    if (c == '"' || c == '\\' || c == ']') out += '\\';
    out += c;
  }
  return out;
}

// HOSTNAME: printable US-ASCII without spaces, at most 255; else the nil
// value.
std::string HostField(const std::string& host) {
  // Any byte below 33 or above 126 makes the whole name the nil value, so "st 1", with its space
  // (32), gives "-".
  if (host.empty() || host.size() > 255) return "-";
  for (unsigned char c : host) {
    if (c < 33 || c > 126) return "-";
  }
  return host;
}

}  // namespace

LogSeverity SeverityOf(const Json& record) {
  const std::string result = Said(record, "result");
  // An exit code of 0 is Info whatever the result says; a record with no exit_code gets -1 and
  // goes on to the result check.
  if (record.value("exit_code", -1) == 0) return LogSeverity::Info;
  // Turned down before any board, or stopped on purpose: the line's
  // business, not a board's failure.
  static const char* const kWarnings[] = {
      "refused", "unreadable",         "nothing-to-send", "file-problems", "wrong-format",
      "several", "path-port-mismatch", "declined",        "interrupted"};
  for (const char* name : kWarnings) {
    if (result == name) return LogSeverity::Warning;
  }
  // Any other result, an empty one included, is an Error.
  return LogSeverity::Error;
}

std::vector<std::pair<std::string, std::string>> RecordFields(const Json& record) {
  std::vector<std::pair<std::string, std::string>> fields;
  for (const auto& [key, value] : record.items()) {
    if (value.is_null()) continue;
    // Only one level is flattened: device {"path": ...} gives DEVICE_PATH, and an object inside
    // that is kept whole as its JSON text.
    if (value.is_object()) {
      for (const auto& [inner, part] : value.items()) {
        if (!part.is_null()) fields.emplace_back(Upper(key + "_" + inner), Text(part));
      }
      continue;
    }
    fields.emplace_back(Upper(key), Text(value));
  }
  return fields;
}

std::string RecordMessage(const Json& record) {
  std::string line = Said(record, "command") + " " + Said(record, "result") + ":";
  const std::string file = Said(record, "file");
  const std::string sha = Said(record, "sha256");
  if (!file.empty()) line += " " + file;
  if (!sha.empty()) line += " (sha256 " + sha.substr(0, 12) + "...)";
  const auto device = record.find("device");
  if (device != record.end() && device->is_object()) {
    const std::string port = Said(*device, "port");
    const std::string serial = Said(*device, "serial");
    // With port "1-1.2", path "/dev/hidraw5" and serial "0042" this gives "port 1-1.2
    // (/dev/hidraw5, serial 0042)"; with no port, "/dev/hidraw5 (serial 0042)". Each branch below
    // closes the parenthesis that was opened.
    line += " on the board at " +
            (port.empty() ? Said(*device, "path") : "port " + port + " (" + Said(*device, "path"));
    if (!serial.empty())
      line += (port.empty() ? " (serial " : ", serial ") + serial + ")";
    else if (!port.empty())
      line += ")";
  } else {
    line += " on no board";
  }
  const std::string reason = Said(record, "reason");
  if (!reason.empty()) line += ", " + reason;
  line += ", exit " + Said(record, "exit_code") + ", " + Said(record, "seconds") + " s";
  return line;
}

std::string Rfc5424Entry(const Json& record, int processId) {
  constexpr int kFacilityUser = 1;
  // PRI is facility times 8 plus severity, so an Error is 8 + 3 = 11 and an Info is 14.
  const int priority = kFacilityUser * 8 + static_cast<int>(SeverityOf(record));
  const std::string time = Said(record, "time");
  std::string entry = "<" + std::to_string(priority) + ">1 " + (time.empty() ? "-" : time) + " " +
                      HostField(Said(record, "host")) + " halvor-cli " + std::to_string(processId) +
                      " audit [halvor@32473";
  for (const auto& [name, value] : RecordFields(record)) {
    std::string lower = name;
    // The structured data uses lower-case names, so DEVICE_PATH is written as device_path.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    entry += " " + lower + "=\"" + SdValue(value) + "\"";
  }
  // The "] " closes the SD-ELEMENT, and the readable line follows it as the MSG.
  entry += " record=\"" + SdValue(JsonLine(record)) + "\"] " + RecordMessage(record);
  return entry;
}

void CSystemLog::Send(const Json& record) {
  // Board threads call this concurrently, and the lock also guards the check and setting of
  // failed_.
  const std::lock_guard<std::mutex> one_at_a_time(send_);
  const std::string why = system_log::Send(record, SeverityOf(record));
  // Only the first failure is reported; later failures stay silent, though each record is still
  // sent.
  if (why.empty() || failed_) return;
  failed_ = true;
  output_.Error("cannot send the record to the system log: " + why +
                "; the run and its audit file go on without it");
}

}  // namespace halvor::cli
