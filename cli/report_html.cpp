// `report --html`: the lot on one page a manager opens anywhere, prints on
// A4 or reads on a phone. Self-contained: its style and its pictures
// (inline SVG) are in it, it runs no script and fetches nothing, and every
// text that came from a file is escaped (a serial or a path can hold markup).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "cli/report.h"

namespace halvor::cli {
namespace {

// Escapes byte by byte. Bytes of 0x80 and above pass unchanged because of the unsigned cast, so
// UTF-8 text stays whole. Replacing quotes as well as angle brackets makes the result fit inside
// an attribute value too.
std::string Html(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        // A control character would be no text at all on the page.
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t') {
          out += "\xEF\xBF\xBD";
        } else {
          out += c;
        }
    }
  }
  return out;
}

// One decimal, enough for SVG coordinates in a 400-unit viewBox, and independent of the stream's
// own formatting.
std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

// "09:15" of a bucket's first minute, or "06-11 09:15" when the lot spans
// days.
std::string MinuteText(int64_t minute, bool days) {
  // Splits the minute count into a day count and a minute of that day. For example, 1441 gives day
  // 1 and minute 1, written "00:01", or "01-02 00:01" when days are shown.
  const int64_t day = minute / 1440;
  const int64_t in_day = minute % 1440;
  char text[32];
  if (days) {
    // Civil date from the day count (Howard Hinnant's algorithm).
    const int64_t z = day + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t d = doy - (153 * mp + 2) / 5 + 1;
    // The algorithm counts months from March, so mp 0..9 maps to March..December and 10..11 to
    // January and February.
    const int64_t m = mp < 10 ? mp + 3 : mp - 9;
    // The year is worked out but not printed: only month, day and time are shown.
    std::snprintf(text, sizeof text, "%02d-%02d %02d:%02d", static_cast<int>(m),
                  static_cast<int>(d), static_cast<int>(in_day / 60),
                  static_cast<int>(in_day % 60));
  } else {
    std::snprintf(text, sizeof text, "%02d:%02d", static_cast<int>(in_day / 60),
                  static_cast<int>(in_day % 60));
  }
  return text;
}

// "5 minutes", "hour", "2 hours", "day", "week": a bucket's span.
std::string SpanText(int64_t minutes) {
  // Meant for the bucket widths chosen in BuildLotReport. For example, 120 gives "2 hours" and
  // 1440 gives "day".
  if (minutes >= 10080) return "week";
  if (minutes >= 1440) return "day";
  if (minutes == 60) return "hour";
  if (minutes > 60) return std::to_string(minutes / 60) + " hours";
  return std::to_string(minutes) + " minutes";
}

// The key and label are literals from the callers, and only the value is escaped. data-figure lets
// a reader of the page find each figure by name.
void Figure(std::ostringstream& o, const char* key, const std::string& value, const char* label) {
  o << "<div class=\"figure\"><span class=\"value\" data-figure=\"" << key << "\">" << Html(value)
    << "</span><span class=\"label\">" << label << "</span></div>\n";
}

// Verified and failed program runs in each bucket of time, stacked.
void OverTime(std::ostringstream& o, const LotReport& r) {
  if (r.over_time.empty()) return;
  // Starts at 1, so the bar heights never divide by zero.
  size_t most = 1;
  for (const auto& b : r.over_time) most = std::max(most, b.verified + b.failed);
  const double width = 400, height = 150, left = 30, bottom = 24;
  // Each bucket gets an equal slot to the right of a 30-unit left margin for the axis labels.
  const double slot = (width - left) / static_cast<double>(r.over_time.size());
  // Dates are added to the time labels only when the first and last buckets fall on different
  // days.
  const bool days = r.over_time.back().minute / 1440 != r.over_time.front().minute / 1440;
  o << "<svg viewBox=\"0 0 " << width << " " << height + bottom
    << "\" role=\"img\" aria-label=\"Program runs over time, verified and failed\">\n";
  o << "<text x=\"0\" y=\"12\" class=\"axis\">" << most << "</text>"
    << "<text x=\"0\" y=\"" << height << "\" class=\"axis\">0</text>\n";
  for (size_t i = 0; i < r.over_time.size(); ++i) {
    const auto& b = r.over_time[i];
    // Each bar fills 80% of its slot, offset by 10% so that gaps separate neighbours.
    const double x = left + slot * static_cast<double>(i) + slot * 0.1;
    const double ok = height * static_cast<double>(b.verified) / static_cast<double>(most);
    const double bad = height * static_cast<double>(b.failed) / static_cast<double>(most);
    o << "<rect class=\"ok\" x=\"" << Number(x) << "\" y=\"" << Number(height - ok) << "\" width=\""
      << Number(slot * 0.8) << "\" height=\"" << Number(ok) << "\"><title>"
      << MinuteText(b.minute, days) << ": " << b.verified << " verified</title></rect>";
    // The failed bar sits on top of the verified bar, so the whole column's height is the bucket's
    // total number of runs.
    o << "<rect class=\"bad\" x=\"" << Number(x) << "\" y=\"" << Number(height - ok - bad)
      << "\" width=\"" << Number(slot * 0.8) << "\" height=\"" << Number(bad) << "\"><title>"
      << MinuteText(b.minute, days) << ": " << b.failed << " failed</title></rect>\n";
  }
  o << "<text x=\"" << left << "\" y=\"" << height + 18 << "\" class=\"axis\">"
    << MinuteText(r.over_time.front().minute, days) << "</text>";
  // The right label is the end of the last bucket: its start plus one bucket width.
  o << "<text x=\"" << width << "\" y=\"" << height + 18 << "\" class=\"axis end\">"
    << MinuteText(r.over_time.back().minute + r.bucket_minutes, days) << "</text>\n";
  o << "</svg>\n<p class=\"legend\"><span class=\"key ok\"></span>verified "
    << "<span class=\"key bad\"></span>failed, per " << SpanText(r.bucket_minutes)
    << " (UTC)</p>\n";
}

// Time per board as a histogram, in bins of a round width.
void Histogram(std::ostringstream& o, const LotReport& r) {
  if (r.seconds.empty()) return;
  // r.seconds is sorted, so its front and back are the fastest and slowest runs.
  const double low = r.seconds.front(), high = r.seconds.back();
  double step = 1;
  // The target is a tenth of the range, rounded up to 1, 2, 5 or 10 times a power of ten. For
  // example, seconds from 1.2 to 4.7 give raw 0.35 and power 0.1. Both 0.1 and 0.2 fall short, so
  // the step is 0.5. The 0.01 floor keeps the logarithm finite when all runs took the same time.
  const double raw = std::max(high - low, 0.01) / 10;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0, 10.0}) {
    step = m * power;
    if (step >= raw) break;
  }
  // The first bin starts at a multiple of the step. With the example above, start = 1.0 and bins =
  // floor(3.7 / 0.5) + 1 = 8.
  const double start = std::floor(low / step) * step;
  const auto bins = static_cast<size_t>(std::floor((high - start) / step)) + 1;
  // The number of bins is capped at 60. A value past the last bin is counted in it by the clamp
  // below.
  std::vector<size_t> counts(std::min<size_t>(bins, 60), 0);
  for (double s : r.seconds) {
    const auto at = static_cast<size_t>(std::floor((s - start) / step));
    ++counts[std::min(at, counts.size() - 1)];
  }
  // Never 0, because the seconds are not empty and every value lands in some bin.
  const size_t most = *std::max_element(counts.begin(), counts.end());
  const double width = 400, height = 130, left = 30, bottom = 24;
  const double slot = (width - left) / static_cast<double>(counts.size());
  o << "<svg viewBox=\"0 0 " << width << " " << height + bottom
    << "\" role=\"img\" aria-label=\"Time per board, runs per interval\">\n";
  o << "<text x=\"0\" y=\"12\" class=\"axis\">" << most << "</text>"
    << "<text x=\"0\" y=\"" << height << "\" class=\"axis\">0</text>\n";
  for (size_t i = 0; i < counts.size(); ++i) {
    // Each bar's height is scaled to the fullest bin. Its tooltip gives the bin's range and its
    // count.
    const double h = height * static_cast<double>(counts[i]) / static_cast<double>(most);
    const double from = start + step * static_cast<double>(i);
    o << "<rect class=\"time\" x=\"" << Number(left + slot * static_cast<double>(i) + 1)
      << "\" y=\"" << Number(height - h) << "\" width=\"" << Number(std::max(slot - 2, 1.0))
      << "\" height=\"" << Number(h) << "\"><title>" << SecondsText(from) << " to "
      << SecondsText(from + step) << ": " << counts[i] << "</title></rect>\n";
  }
  o << "<text x=\"" << left << "\" y=\"" << height + 18 << "\" class=\"axis\">"
    << SecondsText(start) << "</text>";
  // The right label is the end of the last bin shown.
  o << "<text x=\"" << width << "\" y=\"" << height + 18 << "\" class=\"axis end\">"
    << SecondsText(start + step * static_cast<double>(counts.size())) << "</text>\n</svg>\n";
}

// Failed runs at each port, as bars against its runs.
void PortBars(std::ostringstream& o, const LotReport& r) {
  if (r.ports.empty()) return;
  size_t most = 1;
  // Bars are scaled to the busiest port's runs, so the longest bar fills the span. Starting at 1
  // keeps an empty list from dividing by zero.
  for (const CountOf& p : r.ports) most = std::max(most, p.runs);
  const double row = 24, label = 80, width = 400;
  o << "<svg viewBox=\"0 0 " << width << " " << row * static_cast<double>(r.ports.size()) + 4
    << "\" role=\"img\" aria-label=\"Failed and verified runs per port\">\n";
  for (size_t i = 0; i < r.ports.size(); ++i) {
    const CountOf& p = r.ports[i];
    const double y = row * static_cast<double>(i);
    // 80 units for the port name on the left, and 70 kept on the right for the "n of m" text.
    const double span = width - label - 70;
    const double all = span * static_cast<double>(p.runs) / static_cast<double>(most);
    const double bad = span * static_cast<double>(p.failures) / static_cast<double>(most);
    o << "<text x=\"0\" y=\"" << y + 15 << "\" class=\"axis\">"
      << Html(p.name.empty() ? std::string("(no port)") : p.name) << "</text>";
    o << "<rect class=\"ok\" x=\"" << label << "\" y=\"" << y + 3 << "\" width=\"" << Number(all)
      << "\" height=\"" << row - 6 << "\"/>";
    // The failed bar is drawn over the runs bar from the same x, so the green part that still
    // shows stands for the runs that did not fail.
    o << "<rect class=\"bad\" x=\"" << label << "\" y=\"" << y + 3 << "\" width=\"" << Number(bad)
      << "\" height=\"" << row - 6 << "\"/>";
    o << "<text x=\"" << Number(label + all + 6) << "\" y=\"" << y + 17 << "\" class=\"axis\">"
      << p.failures << " of " << p.runs << "</text>\n";
  }
  o << "</svg>\n";
}

// The page's only style: the Content-Security-Policy below forbids fetching any, so it has to be
// inline. The print rules set A4 and keep each section on one page where it fits.
constexpr const char* kStyle = R"(
:root { color-scheme: light; --ok: #2e7d32; --bad: #c62828; --time: #1565c0; --ink: #1a1a1a;
  --muted: #5a5a5a; --rule: #d0d0d0; }
* { box-sizing: border-box; }
body { margin: 0; font: 16px/1.45 system-ui, -apple-system, "Segoe UI", Roboto, sans-serif;
  color: var(--ink); background: #fff; }
main { max-width: 60rem; margin: 0 auto; padding: 1rem; }
h1 { font-size: 1.5rem; margin: 0 0 .25rem; }
h2 { font-size: 1.1rem; margin: 1.5rem 0 .5rem; border-bottom: 1px solid var(--rule); }
.meta { color: var(--muted); margin: 0 0 1rem; overflow-wrap: anywhere; }
.figures { display: grid; grid-template-columns: repeat(auto-fit, minmax(8.5rem, 1fr));
  gap: .5rem; }
.figure { border: 1px solid var(--rule); border-radius: 6px; padding: .5rem .75rem; }
.value { display: block; font-size: 1.6rem; font-weight: 600; }
.label { color: var(--muted); font-size: .85rem; }
.warnings { border-left: 4px solid #e65100; background: #fff3e0; padding: .5rem .75rem;
  margin: 1rem 0; }
.warnings p { margin: .25rem 0; }
svg { width: 100%; max-width: 40rem; height: auto; display: block; }
svg .ok { fill: var(--ok); } svg .bad { fill: var(--bad); } svg .time { fill: var(--time); }
svg .axis { font-size: 14px; fill: var(--muted); } svg .end { text-anchor: end; }
.legend { font-size: .85rem; color: var(--muted); }
.key { display: inline-block; width: .8em; height: .8em; margin: 0 .25em 0 .5em; }
.key.ok { background: var(--ok); } .key.bad { background: var(--bad); }
table { width: 100%; border-collapse: collapse; font-size: .9rem; }
th, td { text-align: left; padding: .25rem .5rem .25rem 0; border-bottom: 1px solid var(--rule);
  vertical-align: top; }
td.n, th.n { text-align: right; }
code { font-size: .8rem; overflow-wrap: anywhere; word-break: break-all; }
@media print {
  @page { size: A4; margin: 14mm; }
  body { font-size: 10pt; }
  main { max-width: none; padding: 0; }
  section { break-inside: avoid; }
  .figure { border-color: #999; }
}
)";

}  // namespace

// The time of making is passed in, so the caller decides what it says. Each section is written
// only when it has something to show; the files list always is.
std::string ReportHtml(const LotReport& r, const std::string& generated) {
  std::ostringstream o;
  // default-src 'none' blocks scripts, images, fonts and requests. Only inline style is let
  // through, which is why the charts are inline SVG.
  o << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
    << "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
    // Nothing but its own style: no script runs, nothing is fetched.
    << "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
       "style-src 'unsafe-inline'\">\n"
    << "<title>Lot report</title>\n<style>" << kStyle << "</style>\n</head>\n<body>\n<main>\n";
  o << "<h1>Lot report</h1>\n<p class=\"meta\">";
  if (!r.first_time.empty()) {
    o << "From " << Html(r.first_time) << " to " << Html(r.last_time) << " · ";
  }
  o << r.files.size() << (r.files.size() == 1 ? " file" : " files") << ", " << r.records
    << " records";
  if (!r.hosts.empty()) {
    o << " · stations:";
    for (const std::string& h : r.hosts) o << " " << Html(h);
  }
  o << " · made " << Html(generated) << "</p>\n";

  o << "<section class=\"figures\" aria-label=\"The lot in figures\">\n";
  Figure(o, "boards", std::to_string(r.boards), "boards");
  Figure(o, "verified", std::to_string(r.boards_verified), "boards verified");
  // An en dash stands in for a figure the lot does not have.
  Figure(o, "first_pass_yield", r.Yield() ? PercentText(*r.Yield()) : "–", "first-pass yield");
  Figure(o, "runs_failed", std::to_string(r.runs_failed) + " of " + std::to_string(r.runs),
         "runs failed");
  Figure(o, "median", r.median_seconds ? SecondsText(*r.median_seconds) : "–",
         "median time per board");
  Figure(o, "p95", r.p95_seconds ? SecondsText(*r.p95_seconds) : "–", "95th percentile");
  o << "</section>\n";

  if (!r.warnings.empty()) {
    o << "<section class=\"warnings\" aria-label=\"Warnings\">\n";
    for (const std::string& w : r.warnings) o << "<p data-warning>Warning: " << Html(w) << "</p>\n";
    o << "</section>\n";
  }

  if (!r.over_time.empty()) {
    o << "<section>\n<h2>Results over time</h2>\n";
    OverTime(o, r);
    o << "</section>\n";
  }
  if (!r.seconds.empty()) {
    o << "<section>\n<h2>Time per board</h2>\n";
    Histogram(o, r);
    // Seconds are not empty here, so BuildLotReport has set the median and the 95th percentile,
    // and both can be dereferenced.
    o << "<p class=\"legend\">" << r.timed_runs << " runs at a board; median "
      << SecondsText(*r.median_seconds) << ", 95th percentile " << SecondsText(*r.p95_seconds)
      << "</p>\n</section>\n";
  }
  if (!r.ports.empty()) {
    o << "<section>\n<h2>Failures per port</h2>\n";
    PortBars(o, r);
    o << "<table>\n<thead><tr><th>Port</th><th class=\"n\">Runs</th><th class=\"n\">Failed</th>"
         "</tr></thead>\n<tbody>\n";
    for (const CountOf& p : r.ports) {
      // data-port holds the name as it stands, empty for a run without a port, while the cell
      // shows "(no port)".
      o << "<tr data-port=\"" << Html(p.name) << "\"><td>"
        << Html(p.name.empty() ? std::string("(no port)") : p.name) << "</td><td class=\"n\">"
        << p.runs << "</td><td class=\"n\">" << p.failures << "</td></tr>\n";
    }
    o << "</tbody>\n</table>\n</section>\n";
  }
  if (!r.failures.empty()) {
    o << "<section>\n<h2>Failures by result and phase</h2>\n<table>\n<thead><tr><th>Result</th>"
         "<th>Phase</th><th class=\"n\">Runs</th></tr></thead>\n<tbody>\n";
    for (const CountOf& f : r.failures) {
      o << "<tr data-failure=\"" << Html(f.name) << "\"><td>" << Html(f.name) << "</td><td>"
        << Html(f.detail) << "</td><td class=\"n\">" << f.failures << "</td></tr>\n";
    }
    o << "</tbody>\n</table>\n</section>\n";
  }
  if (!r.serials.empty()) {
    o << "<section>\n<h2>Failures by serial</h2>\n<table>\n<thead><tr><th>Serial</th>"
         "<th class=\"n\">Runs</th><th class=\"n\">Failed</th><th>Last result</th></tr></thead>\n"
         "<tbody>\n";
    for (const CountOf& s : r.serials) {
      o << "<tr data-serial=\"" << Html(s.name) << "\"><td>" << Html(s.name)
        << "</td><td class=\"n\">" << s.runs << "</td><td class=\"n\">" << s.failures << "</td><td>"
        << Html(s.detail) << "</td></tr>\n";
    }
    o << "</tbody>\n</table>\n</section>\n";
  }
  if (!r.firmware.empty()) {
    o << "<section>\n<h2>Firmware</h2>\n<table>\n<thead><tr><th>SHA-256</th>"
         "<th class=\"n\">Runs</th><th class=\"n\">Verified</th><th class=\"n\">Refused</th>"
         "</tr></thead>\n<tbody>\n";
    for (const CountOf& f : r.firmware) {
      o << "<tr data-sha256=\"" << Html(f.name) << "\"><td><code>" << Html(f.name)
        << "</code></td><td class=\"n\">" << f.runs << "</td><td class=\"n\">" << f.verified
        << "</td><td class=\"n\">" << f.failures << "</td></tr>\n";
    }
    o << "</tbody>\n</table>\n</section>\n";
  }
  if (!r.other.empty()) {
    o << "<section>\n<h2>Other runs</h2>\n<table>\n<thead><tr><th>Command</th>"
         "<th class=\"n\">Runs</th><th class=\"n\">Failed</th></tr></thead>\n<tbody>\n";
    for (const CountOf& c : r.other) {
      o << "<tr><td>" << Html(c.name) << "</td><td class=\"n\">" << c.runs
        << "</td><td class=\"n\">" << c.failures << "</td></tr>\n";
    }
    o << "</tbody>\n</table>\n</section>\n";
  }
  if (!r.skipped.empty()) {
    o << "<section>\n<h2>Lines passed over</h2>\n<table>\n<thead><tr><th>File</th>"
         "<th class=\"n\">Line</th><th>Why</th></tr></thead>\n<tbody>\n";
    for (const SkippedLine& s : r.skipped) {
      o << "<tr data-skipped><td><code>" << Html(s.file) << "</code></td><td class=\"n\">" << s.line
        << "</td><td>" << Html(s.why) << "</td></tr>\n";
    }
    o << "</tbody>\n</table>\n</section>\n";
  }
  // The files are listed as given on the command line, whether or not they could be read.
  o << "<section>\n<h2>Files</h2>\n<ul>\n";
  for (const std::string& f : r.files) o << "<li><code>" << Html(f) << "</code></li>\n";
  o << "</ul>\n</section>\n</main>\n</body>\n</html>\n";
  return o.str();
}

}  // namespace halvor::cli
