#pragma once
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "cli/json_line.h"

namespace halvor::cli {

class COutput;

// --audit-syslog: each board's record to the station's system log as well,
// from where a plant collects every station's (journal-remote, a syslog
// relay). On Linux the journal, through libsystemd, with the record's
// facts as journal fields; where no journal runs, the syslog socket
// /dev/log, with the facts as RFC 5424 structured data; on Windows the
// Event Log. The file record stays the one a run depends on: a system log
// that is not there costs one line on stderr for the whole run, never the
// run's result or the file.
class CSystemLog {
 public:
  explicit CSystemLog(COutput& output) : output_(output) {}

  // Sends `record` (AuditRecord's) as one entry. Any thread; one at a time.
  void Send(const Json& record);

 private:
  COutput& output_;
  std::mutex send_;
  bool failed_ = false;  // said once; later records are still tried
};

// The severities of syslog(3), by the record's result: a board that passed
// is news (info), one the line turned down before it reached a board, or
// that a signal stopped, a warning, and a board that failed an error.
enum class LogSeverity : int { Error = 3, Warning = 4, Info = 6 };
LogSeverity SeverityOf(const Json& record);

// The record's facts as NAME=value pairs, names in upper case with the
// device's flattened (DEVICE_PATH); null facts are left out. The journal's
// fields carry them with HALVOR_ before each name, the structured data in
// lower case.
std::vector<std::pair<std::string, std::string>> RecordFields(const Json& record);

// One line a person reads in the log: "program verified: fw.hex
// (sha256 9f2c...) on the board at port 1-1.2 (/dev/hidraw5, serial 0042),
// exit 0, 1.91 s".
std::string RecordMessage(const Json& record);

// The whole entry as it goes to a syslog socket: RFC 5424, facility user,
// MSGID "audit", the facts as the SD-ELEMENT "halvor@32473" (the
// enterprise number set aside for examples: we have none of our own), the
// whole record as its "record" parameter, and RecordMessage as the MSG.
std::string Rfc5424Entry(const Json& record, int processId);

// Where the journal's entries are found: its MESSAGE_ID, the same for every
// record (`journalctl MESSAGE_ID=...`).
inline constexpr const char* kAuditMessageId = "69dab32e21694f4ab0d648ed1a1c09ce";

namespace system_log {
// The platform's part: sends one record; "" when it went, else why not.
std::string Send(const Json& record, LogSeverity severity);
}  // namespace system_log

}  // namespace halvor::cli
