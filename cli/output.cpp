#include "cli/output.h"

#include <algorithm>
#include <ostream>

#include "cli/json_line.h"
#include "cli/printable.h"

namespace halvor::cli {
namespace {

constexpr int kBarWidth = 30;

int Percent(uint32_t current, uint32_t total) {
  if (total == 0) return 0;
  return static_cast<int>(std::min<uint64_t>(100, uint64_t{current} * 100 / total));
}

std::string Percentage(int percent) { return std::to_string(percent) + "%"; }

}  // namespace

COutput::COutput(const OutputOptions& options, std::ostream& out, std::ostream& err)
    : o_(options), out_(out), err_(err) {}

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
  ClearBar();
  out_ << Prefix(device) << Printable(text) << '\n' << std::flush;
  DrawBar();
}

void COutput::Error(const std::string& text, const HidDeviceInfo* device, bool prefixed) {
  Say("error", text, device, prefixed);
}

void COutput::Warning(const std::string& text, bool prefixed) {
  if (!o_.quiet) Say("warning", text, nullptr, prefixed);
}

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

void COutput::Progress(const HidDeviceInfo* device, const halvor::Progress& p) {
  if (o_.quiet || !(o_.json || o_.terminal || o_.progress)) return;
  std::lock_guard<std::mutex> lock(mutex_);
  const std::string key = device != nullptr ? device->path : "";
  auto [it, fresh] = bars_.try_emplace(key);
  Bar& bar = it->second;
  if (fresh) {
    bar.label =
        device != nullptr ? Printable(device->port.empty() ? device->path : device->port) : "";
  } else if (bar.phase != p.phase) {
    // The phase before is over: it reached its end.
    EmitDone(device, bar);
  }
  if (fresh || bar.phase != p.phase) bar.line_percent = -1;
  bar.phase = p.phase;
  EmitProgress(device, bar, p.current, p.total);
}

void COutput::ProgressDone(const HidDeviceInfo* device, bool completed) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = bars_.find(device != nullptr ? device->path : "");
  if (it == bars_.end()) return;
  if (completed) EmitDone(device, it->second);
  bars_.erase(it);
  ClearBar();
  DrawBar();
}

void COutput::EmitDone(const HidDeviceInfo* device, Bar& bar) {
  if (bar.percent == 100) return;  // said already
  const uint32_t total = std::max<uint32_t>(bar.total, 1);
  EmitProgress(device, bar, total, total);
}

void COutput::EmitProgress(const HidDeviceInfo* device, Bar& bar, uint32_t current,
                           uint32_t total) {
  bar.percent = Percent(current, total);
  bar.total = total;
  if (o_.json) {
    Json e;
    e["event"] = "progress";
    e["phase"] = PhaseName(bar.phase);
    e["current"] = current;
    e["total"] = total;
    e["percent"] = bar.percent;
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

void COutput::Answer(const std::string& line) {
  if (o_.json) return;
  std::lock_guard<std::mutex> lock(mutex_);
  ClearBar();
  out_ << line << '\n' << std::flush;
  DrawBar();
}

void COutput::Summary(const std::string& line) {
  if (o_.json || o_.quiet) return;
  Answer(line);
}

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

void COutput::WriteEvent(const nlohmann::ordered_json& event) {
  out_ << JsonLine(event) << '\n' << std::flush;
}

void COutput::ClearBar() {
  if (drawn_ == 0) return;
  err_ << '\r' << std::string(drawn_, ' ') << '\r' << std::flush;
  drawn_ = 0;
}

void COutput::DrawBar() {
  if (!o_.terminal || o_.json || o_.quiet || bars_.empty()) return;
  std::string line;
  if (bars_.size() == 1 && !several_) {
    const Bar& bar = bars_.begin()->second;
    const int filled = bar.percent * kBarWidth / 100;
    line = std::string(PhaseName(bar.phase)) + " [" + std::string(filled, '#') +
           std::string(kBarWidth - filled, '.') + "] " + Percentage(bar.percent);
  } else {
    for (const auto& [key, bar] : bars_) {
      if (!line.empty()) line += "  ";
      line += bar.label + " " + PhaseName(bar.phase) + " " + Percentage(bar.percent);
    }
  }
  // One column short of the width, so the terminal never wraps it onto a
  // line of its own.
  const size_t room = static_cast<size_t>(std::max(10, o_.width - 1));
  if (line.size() > room) line.resize(room);
  err_ << '\r' << line << std::flush;
  drawn_ = line.size();
}

}  // namespace halvor::cli
