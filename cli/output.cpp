/*
 * Carries all printed output and the progress display, plus the stdout buffer and the exit-code
 * check that main uses. COutput serializes every write under one mutex. Progress is kept per board
 * in bars_, keyed by device path, with "" for a single run. Each terminal write first erases the
 * drawn bar, then writes its line, then redraws the bar, so text and bar never share a row.
 * CFdOutBuf writes stdout to a descriptor and keeps the errno of its first failed write, and
 * StdoutVerdict turns that errno into the final exit code after the last flush.
 */
#include "cli/output.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <vector>

#include "cli/commands.h"
#include "cli/json_line.h"
#include "cli/printable.h"
#include "protocol/commands.h"

namespace halvor::cli {
namespace {

// Cells of the single-board bar. At 42% the filled part is 42 * 30 / 100 = 12 '#' and the rest is
// 18 '.'.
constexpr int kBarWidth = 30;

// Multiplies in 64 bits so current * 100 cannot overflow, clamps to 100, and gives 0 for an empty
// total. For 3 of 8 this is 300 / 8 = 37.
int Percent(uint32_t current, uint32_t total) {
  if (total == 0) return 0;
  return static_cast<int>(std::min<uint64_t>(100, uint64_t{current} * 100 / total));
}

std::string Percentage(int percent) { return std::to_string(percent) + "%"; }

// An erase, a verification and the start are one request each: their count
// is of attempts (1 of 3 is no third of the flash), so they are shown as
// running, with their time, until they end.
bool Unmeasured(Phase phase) {
  return phase == Phase::Erase || phase == Phase::Verify || phase == Phase::Start;
}

}  // namespace

// Walks both strings together, comparing runs of digits by their numeric value and every other
// character by byte. For "1-1.2" against "1-1.10" the prefix "1-1." is equal, then the runs "2"
// and "10" differ in length, so the first is less.
bool NaturalLess(const std::string& a, const std::string& b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const bool digitA = std::isdigit(static_cast<unsigned char>(a[i])) != 0;
    const bool digitB = std::isdigit(static_cast<unsigned char>(b[j])) != 0;
    if (digitA && digitB) {
      size_t endA = i, endB = j;
      while (endA < a.size() && std::isdigit(static_cast<unsigned char>(a[endA]))) ++endA;
      while (endB < b.size() && std::isdigit(static_cast<unsigned char>(b[endB]))) ++endB;
      // Leading zeros aside, the longer run of digits is the larger number.
      size_t startA = i, startB = j;
      while (startA + 1 < endA && a[startA] == '0') ++startA;
      while (startB + 1 < endB && b[startB] == '0') ++startB;
      // The strip keeps at least one digit, so "000" counts as "0". "007" against "10" compares
      // "7" with "10": shorter, so less.
      if (endA - startA != endB - startB) return endA - startA < endB - startB;
      const int order = a.compare(startA, endA - startA, b, startB, endB - startB);
      // Runs of equal length with no leading zeros compare lexically in the same order as
      // numerically.
      if (order != 0) return order < 0;
      i = endA;
      j = endB;
      continue;
    }
    if (a[i] != b[j]) return a[i] < b[j];
    ++i;
    ++j;
  }
  // Only tails are left here. The side with fewer characters remaining is less, and equal
  // leftovers give false, so "01" and "1" are neither less than the other.
  return a.size() - i < b.size() - j;
}

const char* PhaseDoing(Phase phase) {
  switch (phase) {
    case Phase::Connect:
      return "connecting";
    case Phase::Erase:
      return "erasing";
    case Phase::Program:
      return "programming";
    case Phase::Verify:
      return "verifying";
    case Phase::Start:
      return "starting";
  }
  // Reached only by a value outside the five listed phases.
  return "running";
}

COutput::COutput(const OutputOptions& options, std::ostream& out, std::ostream& err)
    : o_(options), out_(out), err_(err) {}

// Leaves no half-drawn bar on the terminal once output ends.
COutput::~COutput() {
  std::lock_guard<std::mutex> lock(mutex_);
  ClearBar();
}

std::string COutput::Prefix(const HidDeviceInfo* device) const {
  if (!several_ || device == nullptr) return "";
  std::string prefix(1, '[');
  prefix += Printable(device->port.empty() ? device->path : device->port);
  prefix += "] ";
  return prefix;
}

void COutput::Log(const std::string& text, const HidDeviceInfo* device) {
  if (o_.quiet) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (o_.json) {
    Json e;
    e["event"] = "log";
    e["text"] = text;
    if (device != nullptr) e["device"] = DeviceJson(*device);
    WriteEvent(e);
    return;
  }
  // The bar is erased before the line and redrawn after it; without this the text would be written
  // over the bar's row.
  ClearBar();
  out_ << Prefix(device) << Printable(text) << '\n' << std::flush;
  DrawBar();
}

void COutput::Error(const std::string& text, const HidDeviceInfo* device) {
  Say("error", text, device, true);
}

void COutput::SystemError(const std::string& text, const HidDeviceInfo* device) {
  Say("error", text, device, false);
}

void COutput::Warning(const std::string& text) {
  if (!o_.quiet) Say("warning", text, nullptr, true);
}

void COutput::SystemWarning(const std::string& text) {
  if (!o_.quiet) Say("warning", text, nullptr, false);
}

// The stderr line is written even with --json, so an error shows to a person and also appears as
// an event on stdout. Events get the raw text, while stderr gets it through Printable.
void COutput::Say(const char* event, const std::string& text, const HidDeviceInfo* device,
                  bool prefixed) {
  std::lock_guard<std::mutex> lock(mutex_);
  ClearBar();
  err_ << (prefixed ? "halvor-cli: " : "") << Prefix(device) << Printable(text) << '\n'
       << std::flush;
  DrawBar();
  if (o_.json) {
    Json e;
    e["event"] = event;
    e["text"] = text;
    if (device != nullptr) e["device"] = DeviceJson(*device);
    WriteEvent(e);
  }
}

void COutput::Note(const std::string& text) {
  if (o_.json || o_.quiet) return;
  std::lock_guard<std::mutex> lock(mutex_);
  ClearBar();
  err_ << Printable(text) << '\n' << std::flush;
  DrawBar();
}

// The bar stays erased and is not redrawn, so the cursor waits right after the question for the
// typed answer.
void COutput::Ask(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  ClearBar();
  err_ << Printable(text) << std::flush;
}

void COutput::EndQuestion() {
  std::lock_guard<std::mutex> lock(mutex_);
  err_ << '\n' << std::flush;
}

void COutput::Opened(const HidDeviceInfo& device) {
  if (o_.quiet) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (o_.json) {
    Json e;
    e["event"] = "opened";
    e["device"] = DeviceJson(device);
    WriteEvent(e);
    return;
  }
  std::string line = "Opened " + Printable(device.path) + " (port ";
  line += device.port.empty() ? "unknown" : Printable(device.port);
  if (!device.serial.empty()) line += ", serial " + Printable(device.serial);
  ClearBar();
  err_ << line << ")\n" << std::flush;
  DrawBar();
}

// Does nothing unless something shows progress: JSON, a terminal, or --progress.
void COutput::Progress(const HidDeviceInfo* device, const halvor::Progress& p) {
  if (o_.quiet || !(o_.json || o_.terminal || o_.progress)) return;
  std::lock_guard<std::mutex> lock(mutex_);
  const std::string key = device != nullptr ? device->path : "";
  // fresh is true on the first report for this path.
  auto [it, fresh] = bars_.try_emplace(key);
  Bar& bar = it->second;
  if (bar.finished) {
    // The same board again (--watch): a new run.
    bar = Bar{};
    fresh = true;
  }
  if (fresh) {
    bar.label =
        device != nullptr ? Printable(device->port.empty() ? device->path : device->port) : "";
  } else if (bar.phase != p.phase) {
    // The phase before is over: it reached its end.
    EmitDone(device, bar);
  }
  // A new phase restarts the plain-line count and the clock that unmeasured phases show.
  if (fresh || bar.phase != p.phase) {
    bar.line_percent = -1;
    bar.phase = p.phase;
    bar.phase_began = std::chrono::steady_clock::now();
    // Every phase is shown from its start, even when its first report comes
    // with part of it done already (the first batch is read as it begins).
    EmitProgress(device, bar, 0, p.total);
    // A first report at 0 has just been emitted above; emitting it again would print 0% twice.
    if (p.current == 0) return;
  }
  EmitProgress(device, bar, p.current, p.total);
}

void COutput::ProgressDone(const HidDeviceInfo* device, bool completed, const std::string& word) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = bars_.find(device != nullptr ? device->path : "");
  if (it == bars_.end() || it->second.finished) return;
  Bar& bar = it->second;
  // A completed run has its last phase raised to 100% by EmitDone, unless it is there already.
  if (completed) {
    EmitDone(device, bar);
  } else if (!o_.json && !o_.terminal && !word.empty()) {
    // A log read later shows where the run stopped and why, rather than a
    // last percentage that seems to hang.
    err_ << "Progress: " << (several_ && !bar.label.empty() ? "[" + bar.label + "] " : "")
         << PhaseName(bar.phase) << " stopped at " << Percentage(bar.percent) << ": "
         << Printable(word) << '\n'
         << std::flush;
  }
  // Only a board of several that has a word is kept, as finished. Otherwise its entry goes, so a
  // later run on the same path starts fresh through try_emplace.
  if (several_ && !word.empty()) {
    // The others' status still counts this board, with how it ended.
    bar.finished = true;
    bar.word = word;
  } else {
    bars_.erase(it);
  }
  // Redraws the status without this board, or with its word. Once every bar is finished, DrawBar
  // draws nothing.
  ClearBar();
  DrawBar();
}

// The total is floored at 1 so Percent reaches 100 even for a phase whose total was 0.
void COutput::EmitDone(const HidDeviceInfo* device, Bar& bar) {
  if (bar.percent == 100) return;  // said already
  const uint32_t total = std::max<uint32_t>(bar.total, 1);
  EmitProgress(device, bar, total, total, true);
}

// An unmeasured phase below 100% shows whole seconds since it began, so an erase begun 3.7 s ago
// shows 3. Otherwise it shows the percentage.
std::string COutput::Where(const Bar& bar) {
  if (Unmeasured(bar.phase) && bar.percent < 100) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::steady_clock::now() - bar.phase_began)
                             .count();
    return std::string(PhaseName(bar.phase)) + " " + std::to_string(seconds) + " s";
  }
  return std::string(PhaseName(bar.phase)) + " " + Percentage(bar.percent);
}

void COutput::EmitProgress(const HidDeviceInfo* device, Bar& bar, uint32_t current, uint32_t total,
                           bool done) {
  // An unmeasured phase stays at 0% until done, whatever its attempt count.
  bar.percent = Unmeasured(bar.phase) && !done ? 0 : Percent(current, total);
  bar.total = total;
  if (o_.json) {
    Json e;
    e["event"] = "progress";
    e["phase"] = PhaseName(bar.phase);
    // One request's attempts are no part of it done: an erase, a
    // verification or a start is at 0 of its total until it has ended.
    e["current"] = Unmeasured(bar.phase) && !done ? 0 : current;
    e["total"] = total;
    e["percent"] = bar.percent;
    // Milliseconds divided by 1000.0, so 1234 ms becomes 1.234 seconds.
    if (Unmeasured(bar.phase)) {
      e["seconds"] = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now() - bar.phase_began)
                         .count() /
                     1000.0;
    }
    if (device != nullptr) e["device"] = DeviceJson(*device);
    WriteEvent(e);
  } else if (o_.terminal) {
    ClearBar();
    DrawBar();
  } else if (bar.line_percent < 0 || bar.percent >= bar.line_percent + 10 ||
             (bar.percent == 100 && bar.line_percent < 100)) {
    // A log that is read later: a line as a phase begins, every tenth
    // and at its end.
    bar.line_percent = bar.percent - bar.percent % 10;
    if (bar.percent == 100) bar.line_percent = 100;
    err_ << "Progress: " << (several_ && !bar.label.empty() ? "[" + bar.label + "] " : "")
         << PhaseName(bar.phase) << ' ' << Percentage(bar.percent) << '\n'
         << std::flush;
  }
}

// Resets the start too, so trace milliseconds count from this call.
void COutput::set_trace_clock(TraceClock now) {
  std::lock_guard<std::mutex> lock(mutex_);
  trace_now_ = std::move(now);
  trace_began_ = trace_now_();
}

void COutput::Trace(const HidDeviceInfo* device, const FrameSeen& frame) {
  if (!o_.trace) return;
  const bool sent = frame.direction == FrameSeen::Direction::Send;
  // An empty frame has no command byte and is named as code 0.
  const uint8_t code = frame.length > 0 ? frame.body[0] : 0;
  char unknown[8];
  const char* command = CommandName(code);
  if (command == nullptr) {
    // A code with no name is shown as "0x" and two uppercase hex digits.
    std::snprintf(unknown, sizeof unknown, "0x%02X", code);
    command = unknown;
  }
  static const char kDigits[] = "0123456789ABCDEF";
  std::lock_guard<std::mutex> lock(mutex_);
  // Clamped so a clock that returns a time before the start never prints negative milliseconds.
  const auto ms = std::max<int64_t>(
      0,
      std::chrono::duration_cast<std::chrono::milliseconds>(trace_now_() - trace_began_).count());
  if (o_.json) {
    std::string bytes;
    bytes.reserve(frame.length * 2);
    for (size_t i = 0; i < frame.length; ++i) {
      // High nibble first, so the byte 0x21 becomes "21".
      bytes += kDigits[frame.body[i] >> 4];
      bytes += kDigits[frame.body[i] & 0xF];
    }
    Json e;
    e["event"] = "trace";
    e["ms"] = ms;
    e["dir"] = sent ? "send" : "receive";
    e["command"] = command;
    e["length"] = frame.length;
    e["bytes"] = bytes;
    e["resend"] = frame.resend;
    e["dropped"] = frame.dropped;
    if (device != nullptr) e["device"] = DeviceJson(*device);
    WriteEvent(e);
    return;
  }
  std::string line = "trace: " + Prefix(device) + std::to_string(ms) + " ms " +
                     (sent ? "send " : "receive ") + command + ' ' + std::to_string(frame.length) +
                     " bytes:";
  line.reserve(line.size() + frame.length * 3 + 40);
  for (size_t i = 0; i < frame.length; ++i) {
    line += ' ';
    line += kDigits[frame.body[i] >> 4];
    line += kDigits[frame.body[i] & 0xF];
  }
  if (frame.resend) line += " (re-send)";
  if (frame.dropped) line += " (dropped: answers no request)";
  ClearBar();
  err_ << line << '\n' << std::flush;
  DrawBar();
}

// Not silenced by -q, since it is the command's result.
void COutput::Answer(const std::string& line) {
  if (o_.json) return;
  std::lock_guard<std::mutex> lock(mutex_);
  ClearBar();
  out_ << line << '\n' << std::flush;
  DrawBar();
}

// No lock here: Answer takes it.
void COutput::Summary(const std::string& line) {
  if (o_.json || o_.quiet) return;
  Answer(line);
}

// Exit passes through here, so its line is written only with --json.
void COutput::Event(const nlohmann::ordered_json& event) {
  if (!o_.json) return;
  std::lock_guard<std::mutex> lock(mutex_);
  WriteEvent(event);
}

void COutput::Exit(int code) {
  Json e;
  e["event"] = "exit";
  e["exit_code"] = code;
  Event(e);
}

// Callers hold mutex_. Each event is flushed at once, so a reader sees every line as it happens.
void COutput::WriteEvent(const nlohmann::ordered_json& event) {
  out_ << JsonLine(event) << '\n' << std::flush;
}

// Labels are sorted naturally; stable_sort keeps the map's path order among equal labels.
std::string COutput::SeveralStatus(size_t room) const {
  std::vector<const Bar*> sorted;
  for (const auto& [key, bar] : bars_) sorted.push_back(&bar);
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Bar* a, const Bar* b) { return NaturalLess(a->label, b->label); });
  std::string line;
  for (const Bar* bar : sorted) {
    if (!line.empty()) line += "  ";
    line += bar->label + " " + (bar->finished ? bar->word : Where(*bar));
  }
  if (line.size() <= room) return line;
  // Too many to show one by one: how many are where ("16 boards: 9
  // programming 42%, 7 verified"), running ones by phase with their mean
  // percentage, ended ones by how they ended.
  struct Group {
    std::string name;
    size_t count = 0;
    int percent_sum = 0;
    bool measured = false;  // running in a phase that has a percentage
  };
  std::vector<Group> groups;
  // Groups are matched by name and made in first-seen order. A group's measured flag comes from
  // the board that made it.
  auto add = [&groups](const std::string& name, bool measured, int percent) {
    auto it =
        std::find_if(groups.begin(), groups.end(), [&](const Group& g) { return g.name == name; });
    if (it == groups.end()) it = groups.insert(groups.end(), Group{name, 0, 0, measured});
    ++it->count;
    it->percent_sum += percent;
  };
  // Running boards are grouped by phase in run order, and finished ones after them by their word.
  for (Phase phase : {Phase::Connect, Phase::Erase, Phase::Program, Phase::Verify, Phase::Start}) {
    for (const Bar* bar : sorted) {
      if (!bar->finished && bar->phase == phase) {
        add(PhaseDoing(phase), !Unmeasured(phase), bar->percent);
      }
    }
  }
  for (const Bar* bar : sorted) {
    if (bar->finished) add(bar->word, false, 0);
  }
  line = std::to_string(sorted.size()) + " boards:";
  for (size_t i = 0; i < groups.size(); ++i) {
    const Group& g = groups[i];
    line += (i == 0 ? " " : ", ") + std::to_string(g.count) + " " + g.name;
    // An erase, a verification or a start has no percentage (see Where).
    if (g.measured) {
      // Integer mean: 9 boards summing 378 show 42%.
      line += " " + Percentage(g.percent_sum / static_cast<int>(g.count));
    }
  }
  return line;
}

// Overwrites exactly the characters drawn with spaces and returns to the line's start.
void COutput::ClearBar() {
  if (drawn_ == 0) return;
  err_ << '\r' << std::string(drawn_, ' ') << '\r' << std::flush;
  drawn_ = 0;
}

void COutput::DrawBar() {
  if (!o_.terminal || o_.json || o_.quiet || bars_.empty()) return;
  if (std::all_of(bars_.begin(), bars_.end(), [](const auto& b) { return b.second.finished; }))
    return;
  // One column short of the width, so the terminal never wraps it onto a
  // line of its own.
  const size_t room = static_cast<size_t>(std::max(10, o_.width - 1));
  std::string line;
  // Only a single-board run gets the bar; several boards get the status line.
  if (bars_.size() == 1 && !several_) {
    const Bar& bar = bars_.begin()->second;
    if (Unmeasured(bar.phase) && bar.percent < 100) {
      line = Where(bar) + " (running)";
    } else {
      const int filled = bar.percent * kBarWidth / 100;
      line = std::string(PhaseName(bar.phase)) + " [" + std::string(filled, '#') +
             std::string(kBarWidth - filled, '.') + "] " + Percentage(bar.percent);
    }
  } else {
    line = SeveralStatus(room);
  }
  // Cut to fit, so the carriage return redraws over one row only.
  if (line.size() > room) line.resize(room);
  err_ << '\r' << line << std::flush;
  drawn_ = line.size();
}

// Called when the buffer is full. Drain empties it, and the pending character becomes the first of
// the fresh buffer.
CFdOutBuf::int_type CFdOutBuf::overflow(int_type ch) {
  Drain();
  if (!traits_type::eq_int_type(ch, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(ch);
    pbump(1);
  }
  // Success is reported even after a failed write; the failure is held in error_ for StdoutVerdict
  // instead.
  return traits_type::not_eof(ch);
}

int CFdOutBuf::sync() {
  Drain();
  return 0;
}

void CFdOutBuf::Drain() {
  const char* next = pbase();
  // Once error_ is set nothing more is written, so the first errno is the one kept.
  while (next < pptr() && error_.load() == 0) {
    const ssize_t written = write(fd_, next, static_cast<size_t>(pptr() - next));
    if (written > 0) {
      next += written;
    } else if (written < 0 && errno == EINTR) {
      continue;
    } else {
      // A write of 0 bytes sets no errno and is counted as ENOSPC.
      error_ = written < 0 ? errno : ENOSPC;
    }
  }
  // After a failure what is left is dropped: the run goes on, and the
  // failure is said at its end.
  setp(buffer_, buffer_ + sizeof buffer_);
}

// With ENOSPC and resultOnStdout, a code of 0 becomes kExitUsage. With 130 after an interrupt, 130
// is kept.
int StdoutVerdict(int code, int writeError, bool resultOnStdout, std::ostream& err) {
  // A reader that closed the pipe wanted no more (`| head -1`): not a failure.
  if (writeError == 0 || writeError == EPIPE) return code;
  err << "halvor-cli: cannot write to standard output: " << std::strerror(writeError) << '\n'
      << std::flush;
  // Codes above 128 are those of signals (130, 143); they stay.
  if (!resultOnStdout || code > 128) return code;
  return kExitUsage;
}

}  // namespace halvor::cli
