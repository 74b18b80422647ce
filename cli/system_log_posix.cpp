// The system log on Linux: the journal when one runs, else the syslog
// socket.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli/system_log.h"

#ifdef HALVOR_HAVE_LIBSYSTEMD
#include <systemd/sd-journal.h>
#endif

namespace halvor::cli::system_log {
namespace {

constexpr const char* kSyslogSocket = "/dev/log";

#ifdef HALVOR_HAVE_LIBSYSTEMD
// Where journald takes its own protocol. libsystemd passes over a journal
// that is not there as if the entry had gone: whether one runs is asked
// here first.
constexpr const char* kJournalSocket = "/run/systemd/journal/socket";

bool JournalRuns() {
  struct stat info {};
  return stat(kJournalSocket, &info) == 0 && S_ISSOCK(info.st_mode);
}

// The journal's own protocol through libsystemd: every fact a field of its
// own, so that `journalctl HALVOR_RESULT=verify-failed` finds them. ""
// when it went, else why not.
std::string ToJournal(const Json& record, LogSeverity severity) {
  std::vector<std::string> fields;
  fields.push_back("MESSAGE=" + RecordMessage(record));
  fields.push_back("PRIORITY=" + std::to_string(static_cast<int>(severity)));
  fields.push_back("SYSLOG_FACILITY=1");
  fields.push_back("SYSLOG_IDENTIFIER=halvor-cli");
  fields.push_back(std::string("MESSAGE_ID=") + kAuditMessageId);
  for (const auto& [name, value] : RecordFields(record)) {
    fields.push_back("HALVOR_" + name + "=" + value);
  }
  // The record as the audit file holds it, whole: a collector can rebuild
  // the file from the journal (`journalctl -o cat --output-fields=HALVOR_RECORD`).
  fields.push_back("HALVOR_RECORD=" + JsonLine(record));
  std::vector<iovec> parts(fields.size());
  for (size_t i = 0; i < fields.size(); ++i) {
    parts[i].iov_base = fields[i].data();
    parts[i].iov_len = fields[i].size();
  }
  const int sent = sd_journal_sendv(parts.data(), static_cast<int>(parts.size()));
  return sent >= 0 ? std::string() : std::strerror(-sent);
}
#endif

// RFC 5424 in one datagram to the syslog socket. The send waits a second
// at most: a daemon that has stopped reading must not hold the station.
std::string ToSyslog(const Json& record) {
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::strerror(errno);
  timeval limit{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_un to{};
  to.sun_family = AF_UNIX;
  std::strncpy(to.sun_path, kSyslogSocket, sizeof to.sun_path - 1);
  const std::string entry = Rfc5424Entry(record, static_cast<int>(getpid()));
  const ssize_t sent = sendto(fd, entry.data(), entry.size(), MSG_NOSIGNAL,
                              reinterpret_cast<const sockaddr*>(&to), sizeof to);
  const int error = errno;
  close(fd);
  return sent == static_cast<ssize_t>(entry.size()) ? std::string() : std::strerror(error);
}

}  // namespace

std::string Send(const Json& record, LogSeverity severity) {
  std::string journal = "this build has no journal support";
#ifdef HALVOR_HAVE_LIBSYSTEMD
  if (JournalRuns()) {
    journal = ToJournal(record, severity);
    if (journal.empty()) return "";
  } else {
    journal = std::string(kJournalSocket) + ": " + std::strerror(ENOENT);
  }
#else
  (void)severity;  // the entry carries it in its priority
#endif
  const std::string syslog = ToSyslog(record);
  if (syslog.empty()) return "";
  return "no journal (" + journal + ") and no syslog at " + kSyslogSocket + " (" + syslog + ")";
}

}  // namespace halvor::cli::system_log
