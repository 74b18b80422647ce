// The system log on Windows: the Event Log's Application log, under the
// source "halvor-cli".
#include <windows.h>

#include "cli/platform.h"
#include "cli/system_log.h"

namespace halvor::cli::system_log {

std::string Send(const Json& record, LogSeverity severity) {
  HANDLE source = RegisterEventSourceW(nullptr, L"halvor-cli");
  if (source == nullptr)
    return "the Event Log may not be written (error " + std::to_string(GetLastError()) + ")";
  WORD type = EVENTLOG_INFORMATION_TYPE;
  if (severity == LogSeverity::Warning) type = EVENTLOG_WARNING_TYPE;
  if (severity == LogSeverity::Error) type = EVENTLOG_ERROR_TYPE;
  // One insertion string: the line a person reads, then the record whole.
  const std::wstring text = platform::Wide(RecordMessage(record) + "\r\n" + JsonLine(record));
  const wchar_t* strings[] = {text.c_str()};
  constexpr DWORD kAuditEvent = 1;
  const BOOL sent = ReportEventW(source, type, 0, kAuditEvent, nullptr, 1, 0, strings, nullptr);
  const DWORD error = GetLastError();
  DeregisterEventSource(source);
  return sent ? std::string() : "the Event Log took no entry (error " + std::to_string(error) + ")";
}

}  // namespace halvor::cli::system_log
