// `report`: the audit files of a lot read, counted and summed up.
#include "cli/report.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "cli/audit_log.h"
#include "cli/commands.h"
#include "cli/output.h"
#include "cli/printable.h"
#include "common/utf8_path.h"

namespace halvor::cli {
namespace {

// No record comes near this; a longer line is no record, and is not held
// in memory whole on the way to saying so.
constexpr size_t kMaxLine = 1 << 20;

// Returns "" both when the key is absent and when its value is not a string, so callers cannot
// tell a missing field from an empty one. ForeignWhy relies on that: an empty command or result is
// refused either way.
std::string StringAt(const Json& j, const char* key) {
  const auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// "2025-06-11T09:14:03.250Z" to minutes since 1970; none when it is not
// such a time.
std::optional<int64_t> MinuteOf(const std::string& time) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  char t = 0;
  // The size check and the trailing 'Z' accept UTC times only. The %c must read the 'T' between
  // date and clock. A second of 60 passes, to allow a leap second. The fraction of a second is
  // never read.
  if (time.size() < 20 || time.back() != 'Z' ||
      std::sscanf(time.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d", &y, &mo, &d, &t, &h, &mi, &s) != 7 ||
      t != 'T' || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) {
    return std::nullopt;
  }
  using namespace std::chrono;
  // The ranges above still let through days such as February 30; ok() refuses any date the
  // calendar lacks.
  const year_month_day date{year{y}, month{static_cast<unsigned>(mo)},
                            day{static_cast<unsigned>(d)}};
  if (!date.ok()) return std::nullopt;
  // Days since 1970 times 1440, plus the minute of the day. For example, "1970-01-02T00:01:00Z"
  // gives 1 * 1440 + 0 * 60 + 1 = 1441.
  return static_cast<int64_t>(sys_days(date).time_since_epoch().count()) * 1440 + h * 60 + mi;
}

// Why a JSON line is no audit record of ours; "" when it is one.
std::string ForeignWhy(const Json& j, AuditEntry* e) {
  // The checks run in order and fill *e as they pass. The first failing check names the reason,
  // and the caller throws a partly filled entry away.
  if (!j.is_object()) return "not a JSON object";
  if (StringAt(j, "tool") != "halvor-cli") return "not a halvor-cli audit record";
  e->time = StringAt(j, "time");
  const std::optional<int64_t> minute = MinuteOf(e->time);
  if (!minute) return "no time it was recorded at";
  e->minute = *minute;
  e->command = StringAt(j, "command");
  e->result = StringAt(j, "result");
  if (e->command.empty() || e->result.empty()) return "no command or result";
  const auto code = j.find("exit_code");
  if (code == j.end() || !code->is_number_integer()) return "no exit code";
  e->exit_code = code->get<int>();
  // "seconds" is optional: when it is absent or not a number, the entry keeps its default of 0.
  const auto seconds = j.find("seconds");
  if (seconds != j.end() && seconds->is_number()) e->seconds = seconds->get<double>();
  // Refuses a negative or non-finite duration, because these seconds feed the median, the
  // percentile and the histogram.
  if (!std::isfinite(e->seconds) || e->seconds < 0) return "a time that is no duration";
  e->host = StringAt(j, "host");
  e->phase = StringAt(j, "phase");
  e->sha256 = StringAt(j, "sha256");
  // has_device is what later makes a program run count toward a board. A record without a "device"
  // object counts only as a run.
  const auto device = j.find("device");
  if (device != j.end() && device->is_object()) {
    e->has_device = true;
    e->path = StringAt(*device, "path");
    e->port = StringAt(*device, "port");
    e->serial = StringAt(*device, "serial");
  }
  return "";
}

void TakeLine(const std::string& path, size_t number, const std::string& line,
              std::vector<AuditEntry>* entries, std::vector<SkippedLine>* skipped) {
  // A line of only blanks, tabs or a carriage return is neither an entry nor a skipped line,
  // though it still uses up a line number.
  if (line.find_first_not_of(" \t\r") == std::string::npos) return;  // a blank line
  // Parses without throwing: a malformed line comes back as a discarded value rather than as an
  // exception.
  const Json j = Json::parse(line, nullptr, false);
  if (j.is_discarded()) {
    skipped->push_back({path, number, "not JSON"});
    return;
  }
  AuditEntry e;
  e.file = path;
  e.line = number;
  // Any non-empty reason from ForeignWhy means the line is no record, and it is kept with its file
  // and line number.
  if (std::string why = ForeignWhy(j, &e); !why.empty()) {
    skipped->push_back({path, number, why});
    return;
  }
  entries->push_back(std::move(e));
}

bool Verified(const AuditEntry& e) { return e.result == "verified"; }

// The median and the 95th percentile (nearest rank) of sorted values.
double Median(const std::vector<double>& v) {
  // v must be sorted and non-empty; the only caller checks for empty first. For {1, 2, 3, 4}: n is
  // even, so the result is (2 + 3) / 2 = 2.5.
  const size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}
double Percentile95(const std::vector<double>& v) {
  // Nearest rank: ceil(0.95 * n), counted from 1. For n = 10 that is rank 10, the largest value.
  // For n = 1 it is rank 1; the max keeps a rank of 0 from indexing before the start.
  const auto rank = static_cast<size_t>(std::ceil(0.95 * static_cast<double>(v.size())));
  return v[std::max<size_t>(rank, 1) - 1];
}

std::string Plural(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

bool ReadAuditFile(const std::string& path, std::vector<AuditEntry>* entries,
                   std::vector<SkippedLine>* skipped, std::string* error) {
  std::error_code ec;
  // The status is taken once, so that a missing path and a folder each get their own message
  // before the file is opened.
  const auto status = std::filesystem::status(PathFromUtf8(path), ec);
  if (!std::filesystem::exists(status)) {
    *error = "cannot read " + path + ": no such file";
    return false;
  }
  if (std::filesystem::is_directory(status)) {
    *error = "cannot read " + path + ": it is a folder";
    return false;
  }
  std::ifstream in(PathFromUtf8(path), std::ios::binary);
  if (!in) {
    *error = "cannot read " + path + ": it may not be opened";
    return false;
  }
  std::string line;
  // Line numbers start at 1. Every '\n' moves the count on, blank lines included, so a skipped
  // line's number matches an editor's.
  size_t number = 1;
  bool too_long = false;
  // The file is read in 64 KiB blocks, and lines are put together across block edges in `line`.
  char chunk[1 << 16];
  for (;;) {
    in.read(chunk, sizeof chunk);
    const auto got = static_cast<size_t>(in.gcount());
    if (got == 0) break;
    for (size_t at = 0; at < got;) {
      // Finds the next line end in what is left of this block. Without one, the rest of the block
      // belongs to a line that continues in the next read.
      const char* end = static_cast<const char*>(std::memchr(chunk + at, '\n', got - at));
      const size_t upto = end != nullptr ? static_cast<size_t>(end - chunk) : got;
      if (!too_long) {
        line.append(chunk + at, upto - at);
        // Once a line grows past kMaxLine, its bytes are dropped and its memory is freed. The rest
        // of that line, up to its '\n', is then read past without being kept.
        if (line.size() > kMaxLine) {
          too_long = true;
          line.clear();
          line.shrink_to_fit();
        }
      }
      at = upto;
      // No line end in this block: the bytes are kept and the next read continues the same line.
      if (end == nullptr) break;
      ++at;  // past the line end: the line is whole
      if (too_long) {
        skipped->push_back({path, number, "longer than any record"});
      } else {
        TakeLine(path, number, line, entries, skipped);
      }
      // Resets for the next line whether or not the last one was too long.
      line.clear();
      too_long = false;
      ++number;
    }
  }
  // A read that ends at the end of the file only sets eof and fail; bad() is set only for an
  // actual read error.
  if (in.bad()) {
    *error = "cannot read " + path + ": a read failed";
    return false;
  }
  // A last line without its line end was being written, or cut: never
  // taken as a record, whatever it holds.
  if (too_long || line.find_first_not_of(" \t\r") != std::string::npos) {
    skipped->push_back({path, number, "torn: the file ends inside it"});
  }
  return true;
}

std::optional<double> LotReport::Yield() const {
  if (boards == 0) return std::nullopt;
  // Rounds to one decimal. For example, 39 first-pass boards of 40 give round(1000 * 39 / 40) / 10
  // = 975 / 10 = 97.5.
  return std::round(1000.0 * static_cast<double>(first_pass) / static_cast<double>(boards)) / 10;
}

std::string PercentText(double percent) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f%%", percent);
  return text;
}

std::string SecondsText(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f s", seconds);
  return text;
}

LotReport BuildLotReport(const std::vector<std::string>& files, std::vector<AuditEntry> entries,
                         std::vector<SkippedLine> skipped) {
  LotReport r;
  r.files = files;
  r.records = entries.size();
  r.skipped = std::move(skipped);
  // Several stations' files in any order: one lot in time order (a file's
  // own order where two share a moment).
  std::stable_sort(entries.begin(), entries.end(),
                   [](const AuditEntry& a, const AuditEntry& b) { return a.time < b.time; });
  // A std::set, so the stations come out sorted and each host name once.
  std::set<std::string> hosts;
  // Holds pointers into `entries`. They stay valid only because `entries` is not changed after the
  // sort until this function returns.
  std::map<std::string, std::vector<const AuditEntry*>> boards;  // by serial, in time order
  // The key is (result, phase). An empty phase becomes "-", so that runs without a phase still
  // group under one row.
  std::map<std::pair<std::string, std::string>, size_t> failures;
  std::map<std::string, CountOf> ports, serials, firmware, other;
  size_t anonymous = 0;
  for (const AuditEntry& e : entries) {
    if (!e.host.empty()) hosts.insert(e.host);
    if (r.first_time.empty()) r.first_time = e.time;
    r.last_time = e.time;
    // Firmware counts cover both program and verify runs that name a hash. For an image,
    // "failures" counts its refused runs only.
    if (!e.sha256.empty() && (e.command == "program" || e.command == "verify")) {
      CountOf& f = firmware[e.sha256];
      f.name = e.sha256;
      ++f.runs;
      if (Verified(e)) ++f.verified;
      if (e.result == "refused") ++f.failures;
    }
    // Every command other than program goes only to `other`. There a run fails when its exit code
    // is nonzero, not by its result.
    if (e.command != "program") {
      CountOf& o = other[e.command];
      o.name = e.command;
      ++o.runs;
      if (e.exit_code != 0) ++o.failures;
      continue;
    }
    // Each program run counts here, even one that never reached a board. Only a "verified" result
    // counts as a success.
    ++r.runs;
    const bool ok = Verified(e);
    if (!ok) {
      ++r.runs_failed;
      ++failures[{e.result, e.phase.empty() ? "-" : e.phase}];
    }
    // Without a device object, a run adds nothing to boards, ports or time per board.
    if (!e.has_device) continue;
    // A run whose board has no serial gets a key of its own: a \x01 byte and a counter. Two such
    // runs are never taken as one board, and the \x01 marks the key for exclusion from the serial
    // list below.
    const std::string key = e.serial.empty() ? "\x01" + std::to_string(anonymous++) : e.serial;
    boards[key].push_back(&e);
    CountOf& p = ports[e.port];
    p.name = e.port;
    ++p.runs;
    if (!ok) ++p.failures;
    if (ok) ++p.verified;
    // Only program runs that reached a board are timed, so timed_runs can be smaller than runs.
    r.seconds.push_back(e.seconds);
  }
  r.hosts.assign(hosts.begin(), hosts.end());
  r.boards = boards.size();
  // Because entries were sorted by time before the loop, runs.front() is each board's earliest
  // run.
  for (const auto& [key, runs] : boards) {
    if (Verified(*runs.front())) ++r.first_pass;
    const bool any =
        std::any_of(runs.begin(), runs.end(), [](const AuditEntry* e) { return Verified(*e); });
    if (any) ++r.boards_verified;
    const size_t failed = static_cast<size_t>(
        std::count_if(runs.begin(), runs.end(), [](const AuditEntry* e) { return !Verified(*e); }));
    // A board with no failed run, and a board without a serial, gets no row in the serial list.
    // Both still count in boards and first_pass.
    if (failed == 0 || key[0] == '\x01') continue;
    CountOf s;
    s.name = key;
    s.runs = runs.size();
    s.failures = failed;
    // The board's latest result, since its runs are in time order.
    s.detail = runs.back()->result;
    serials[key] = s;
  }
  // The map is ordered by result, then phase. The stable sort below keeps that order among rows
  // with equal counts.
  for (const auto& [which, count] : failures) {
    CountOf f;
    f.name = which.first;
    f.detail = which.second;
    f.runs = count;
    f.failures = count;
    r.failures.push_back(f);
  }
  std::stable_sort(r.failures.begin(), r.failures.end(),
                   [](const CountOf& a, const CountOf& b) { return a.failures > b.failures; });
  // Ports are listed in NaturalLess order of their names, not by failures.
  for (auto& [name, p] : ports) r.ports.push_back(p);
  std::sort(r.ports.begin(), r.ports.end(),
            [](const CountOf& a, const CountOf& b) { return NaturalLess(a.name, b.name); });
  for (auto& [name, s] : serials) r.serials.push_back(s);
  std::stable_sort(r.serials.begin(), r.serials.end(),
                   [](const CountOf& a, const CountOf& b) { return a.failures > b.failures; });
  for (auto& [name, f] : firmware) r.firmware.push_back(f);
  std::stable_sort(r.firmware.begin(), r.firmware.end(),
                   [](const CountOf& a, const CountOf& b) { return a.runs > b.runs; });
  for (auto& [name, o] : other) r.other.push_back(o);
  // Sorting here is what Median, Percentile95 and the page's histogram require.
  std::sort(r.seconds.begin(), r.seconds.end());
  r.timed_runs = r.seconds.size();
  if (!r.seconds.empty()) {
    r.median_seconds = Median(r.seconds);
    r.p95_seconds = Percentile95(r.seconds);
  }
  // Results over time in at most 24 buckets of a span a person reads.
  if (r.runs > 0) {
    // The first and last program minutes. They come from the time-sorted entries, so first is
    // never later than last.
    int64_t first = -1, last = -1;
    for (const AuditEntry& e : entries) {
      if (e.command != "program") continue;
      if (first < 0) first = e.minute;
      last = e.minute;
    }
    // Takes the first span that covers the lot in fewer than 24 buckets; past all of them it stays
    // at a week. For example, with first = 600 and last = 1000: at 5 minutes 200 - 120 = 80, at 15
    // minutes 66 - 40 = 26, at 30 minutes 33 - 20 = 13 < 24, so buckets are 30 minutes.
    for (int64_t minutes : {5, 15, 30, 60, 120, 240, 480, 1440, 10080}) {
      r.bucket_minutes = minutes;
      if ((last / minutes) - (first / minutes) < 24) break;
    }
    const int64_t start = first / r.bucket_minutes * r.bucket_minutes;
    // Start is aligned down to a bucket edge. With the example above, start = 600 and count =
    // (1000 - 600) / 30 + 1 = 14.
    const auto count = static_cast<size_t>((last - start) / r.bucket_minutes + 1);
    // The number of buckets is capped at 400. Runs past the cap are counted in the last bucket by
    // the clamp below.
    r.over_time.resize(std::min<size_t>(count, 400));
    for (size_t i = 0; i < r.over_time.size(); ++i)
      r.over_time[i].minute = start + static_cast<int64_t>(i) * r.bucket_minutes;
    for (const AuditEntry& e : entries) {
      if (e.command != "program") continue;
      const auto at = std::min(static_cast<size_t>((e.minute - start) / r.bucket_minutes),
                               r.over_time.size() - 1);
      ++(Verified(e) ? r.over_time[at].verified : r.over_time[at].failed);
    }
  }
  // Two or more different hashes in the program and verify runs raise this warning.
  if (r.firmware.size() > 1) {
    r.warnings.push_back(std::to_string(r.firmware.size()) +
                         " firmware images in this lot: one line is released one image");
  }
  if (!r.skipped.empty()) {
    r.warnings.push_back(Plural(r.skipped.size(), "line is", "lines are") +
                         " no record and passed over");
  }
  return r;
}

// Every text taken from the files goes through Printable, so a control character in a host, a
// serial or a path cannot break or forge a line.
std::string ReportText(const LotReport& r) {
  std::ostringstream o;
  o << "files: " << r.files.size() << ", records: " << r.records
    << ", skipped lines: " << r.skipped.size() << "\n";
  // The first and last times are those of the time-sorted entries, across all commands, not only
  // program runs.
  if (!r.first_time.empty()) o << "from " << r.first_time << " to " << r.last_time << "\n";
  if (!r.hosts.empty()) {
    o << "stations:";
    for (const std::string& h : r.hosts) o << " " << Printable(h);
    o << "\n";
  }
  o << "boards: " << r.boards << "\n";
  o << "verified: " << r.boards_verified << "\n";
  // The yield appears only when there are boards, with its count of boards behind it; otherwise
  // the line says there is none.
  o << "first-pass yield: "
    << (r.Yield() ? PercentText(*r.Yield()) + " (" + std::to_string(r.first_pass) + " of " +
                        std::to_string(r.boards) + " boards verified on their first run)"
                  : std::string("none (no board)"))
    << "\n";
  o << "runs: " << r.runs << " (" << r.runs_failed << " failed)\n";
  // median_seconds and p95_seconds are set together, so p95 can be dereferenced whenever the
  // median is present.
  if (r.median_seconds) {
    o << "time per board: median " << SecondsText(*r.median_seconds) << ", 95th percentile "
      << SecondsText(*r.p95_seconds) << " (" << Plural(r.timed_runs, "run", "runs") << ")\n";
  } else {
    o << "time per board: none (no run reached a board)\n";
  }
  if (!r.failures.empty()) {
    o << "failures by result and phase:\n";
    for (const CountOf& f : r.failures)
      o << "  " << Printable(f.name) << " in " << Printable(f.detail) << ": " << f.failures << "\n";
  }
  if (!r.ports.empty()) {
    o << "runs by port:\n";
    for (const CountOf& p : r.ports)
      o << "  " << (p.name.empty() ? std::string("(no port)") : Printable(p.name)) << ": "
        << p.failures << " failed of " << p.runs << "\n";
  }
  if (!r.serials.empty()) {
    o << "failures by serial:\n";
    for (const CountOf& s : r.serials)
      o << "  " << Printable(s.name) << ": " << s.failures << " failed of " << s.runs << " (last "
        << Printable(s.detail) << ")\n";
  }
  if (!r.firmware.empty()) {
    o << "firmware:\n";
    for (const CountOf& f : r.firmware) {
      o << "  " << Printable(f.name) << ": " << Plural(f.runs, "run", "runs") << ", " << f.verified
        << " verified";
      if (f.failures > 0) o << ", " << f.failures << " refused";
      o << "\n";
    }
  }
  // One line per other command, in command order.
  for (const CountOf& c : r.other)
    o << "other runs: " << Printable(c.name) << " " << c.runs << " (" << c.failures << " failed)\n";
  for (const std::string& w : r.warnings) o << "warning: " << w << "\n";
  for (const SkippedLine& s : r.skipped)
    o << "skipped " << Printable(s.file) << ":" << s.line << ": " << s.why << "\n";
  return o.str();
}

// Missing times and missing figures become JSON null, not empty strings or zeros. Lists with no
// items are always written as empty arrays, so every key is always present.
Json ReportJson(const LotReport& r) {
  Json j;
  j["event"] = "report";
  j["files"] = r.files;
  j["records"] = r.records;
  j["first_time"] = r.first_time.empty() ? Json() : Json(r.first_time);
  j["last_time"] = r.last_time.empty() ? Json() : Json(r.last_time);
  j["stations"] = r.hosts;
  j["boards"] = r.boards;
  j["verified"] = r.boards_verified;
  j["first_pass"] = r.first_pass;
  j["first_pass_yield"] = r.Yield() ? Json(*r.Yield()) : Json();
  j["runs"] = r.runs;
  j["runs_failed"] = r.runs_failed;
  j["seconds"] = {{"runs", r.timed_runs},
                  {"median", r.median_seconds ? Json(*r.median_seconds) : Json()},
                  {"p95", r.p95_seconds ? Json(*r.p95_seconds) : Json()}};
  j["failures"] = Json::array();
  for (const CountOf& f : r.failures)
    j["failures"].push_back({{"result", f.name}, {"phase", f.detail}, {"runs", f.failures}});
  j["ports"] = Json::array();
  for (const CountOf& p : r.ports)
    j["ports"].push_back({{"port", p.name}, {"runs", p.runs}, {"failed", p.failures}});
  j["serials"] = Json::array();
  for (const CountOf& s : r.serials)
    j["serials"].push_back(
        {{"serial", s.name}, {"runs", s.runs}, {"failed", s.failures}, {"last", s.detail}});
  j["firmware"] = Json::array();
  for (const CountOf& f : r.firmware)
    j["firmware"].push_back(
        {{"sha256", f.name}, {"runs", f.runs}, {"verified", f.verified}, {"refused", f.failures}});
  j["other"] = Json::array();
  for (const CountOf& c : r.other)
    j["other"].push_back({{"command", c.name}, {"runs", c.runs}, {"failed", c.failures}});
  j["skipped"] = Json::array();
  for (const SkippedLine& s : r.skipped)
    j["skipped"].push_back({{"file", s.file}, {"line", s.line}, {"why", s.why}});
  j["warnings"] = r.warnings;
  return j;
}

// The check against --html runs first: when the page would overwrite one of the files, nothing is
// read and the command exits with kExitUsage.
int RunReport(const std::vector<std::string>& files, const std::string& html, std::ostream& out,
              std::ostream& err, const OutputOptions& options) {
  COutput output(options, out, err);
  std::vector<AuditEntry> entries;
  std::vector<SkippedLine> skipped;
  int code = kExitOk;
  // The page written over an audit file would lose the records.
  for (const std::string& file : files) {
    std::error_code ec;
    // Uses the error_code form of equivalent, so a page that does not exist yet, or any other
    // failure, counts as no match instead of throwing.
    if (!html.empty() && std::filesystem::equivalent(PathFromUtf8(html), PathFromUtf8(file), ec)) {
      output.Error("--html names the audit file " + file +
                   ": its records would be written over; choose another file");
      output.Exit(kExitUsage);
      return kExitUsage;
    }
  }
  // A file that cannot be read is reported, and the others are still read. The report is built
  // from whatever was read, and the exit code becomes kExitUsage.
  for (const std::string& file : files) {
    std::string why;
    if (!ReadAuditFile(file, &entries, &skipped, &why)) {
      output.Error(why);
      code = kExitUsage;
    }
  }
  const LotReport report = BuildLotReport(files, std::move(entries), std::move(skipped));
  // The text goes out line by line through Answer; with --json it is left out.
  if (!output.json()) {
    std::istringstream lines(ReportText(report));
    for (std::string line; std::getline(lines, line);) output.Answer(line);
  }
  // The report event is always passed to the output, which decides how it shows it.
  output.Event(ReportJson(report));
  if (!html.empty()) {
    std::ofstream page(PathFromUtf8(html), std::ios::binary | std::ios::trunc);
    page << ReportHtml(report, UtcNow());
    // Closing before the check makes a write failure that only appears on flush show up in the
    // stream state.
    page.close();
    if (!page) {
      output.Error("cannot write the page " + html);
      code = kExitUsage;
    }
  }
  output.Exit(code);
  return code;
}

}  // namespace halvor::cli
