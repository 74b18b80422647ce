#pragma once
// `halvor-cli report AUDIT.jsonl...`: what a lot's audit files say, at a
// glance: boards, first-pass yield, failures by result and phase, by port
// and by serial, the firmware images, time per board.
#include <cstdint>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cli/json_line.h"

namespace halvor::cli {

struct OutputOptions;

// One record of an audit file, as the report reads it.
struct AuditEntry {
  std::string file;
  size_t line = 0;
  std::string time;    // "2025-06-11T09:14:03.250Z"
  int64_t minute = 0;  // minutes since 1970, from `time`
  std::string host, command, result, phase, sha256;
  bool has_device = false;
  std::string path, port, serial;
  int exit_code = 0;
  double seconds = 0;
};

// A line that is no record: where, and why it was passed over.
struct SkippedLine {
  std::string file;
  size_t line = 0;
  std::string why;
};

// Reads the audit files: every whole line that is a halvor-cli record
// becomes an entry; a torn line (the file ends inside it), a line that is
// no JSON, one that is no halvor-cli record and one too long to be one are
// counted as skipped with their line. False with *error set when a file
// cannot be read at all.
bool ReadAuditFile(const std::string& path, std::vector<AuditEntry>* entries,
                   std::vector<SkippedLine>* skipped, std::string* error);

struct CountOf {
  std::string name;  // a result and phase, a port, a serial, a hash
  size_t runs = 0;
  size_t failures = 0;  // or, for a firmware image, its refused runs
  size_t verified = 0;
  std::string detail;  // a serial's last result; a failure's phase
};

// The lot, as the text, the JSON and the page show it. Board figures are
// those of `program` runs: a board is known by its serial (a run at a board
// without one is a board of its own); its first run is the earliest by time.
struct LotReport {
  std::vector<std::string> files;
  size_t records = 0;
  std::vector<SkippedLine> skipped;
  std::string first_time, last_time;
  std::vector<std::string> hosts;
  size_t runs = 0;                // program runs, with a board or refused before one
  size_t runs_failed = 0;         // of them, not verified
  size_t boards = 0;              // boards that a program run reached
  size_t boards_verified = 0;     // boards with a verified run
  size_t first_pass = 0;          // boards whose first run verified
  std::vector<CountOf> failures;  // by result and phase (detail: the phase), most first
  std::vector<CountOf> ports;     // runs and failures at each port, in port order
  std::vector<CountOf> serials;   // serials with a failed run, most failures first
  std::vector<CountOf> firmware;  // each SHA-256: runs, verified, refused
  std::vector<CountOf> other;     // runs of the other commands, by command
  std::optional<double> median_seconds, p95_seconds;
  size_t timed_runs = 0;
  std::vector<double> seconds;  // each timed run's, sorted (the histogram)
  // Program runs over time: the bucket's first minute, its verified and its
  // failed runs.
  struct Bucket {
    int64_t minute = 0;
    size_t verified = 0, failed = 0;
  };
  int64_t bucket_minutes = 60;
  std::vector<Bucket> over_time;
  std::vector<std::string> warnings;

  // First-pass yield in percent, one decimal; none without boards.
  std::optional<double> Yield() const;
};

LotReport BuildLotReport(const std::vector<std::string>& files, std::vector<AuditEntry> entries,
                         std::vector<SkippedLine> skipped);

// "97.5%", "1.84 s": how every view writes a figure, so that they agree.
std::string PercentText(double percent);
std::string SecondsText(double seconds);

// The report as lines a person reads, and as one JSON object.
std::string ReportText(const LotReport& report);
Json ReportJson(const LotReport& report);
// One self-contained page (no script, nothing fetched), text from the
// files escaped.
std::string ReportHtml(const LotReport& report, const std::string& generated);

// `report`: reads FILES, prints the summary (or, with --json, the report
// event), writes --html's page. Exit 0; 2 when a file could not be read or
// the page not written.
int RunReport(const std::vector<std::string>& files, const std::string& html, std::ostream& out,
              std::ostream& err, const OutputOptions& options);

}  // namespace halvor::cli
