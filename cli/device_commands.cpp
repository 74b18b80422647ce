// program, version and list: the engine and the session sequence driven from
// a terminal or a script instead of a window.
#include "cli/device_commands.h"

#include <cstdio>
#include <fstream>
#include <memory>
#include <ostream>

#include "common/message_format.h"
#include "hex/record_packer.h"
#include "link/hidapi_backend.h"
#include "link/udev_rule.h"
#include "protocol/session.h"
#include "protocol/session_driver.h"
#include "sim/sim_backend.h"

namespace halvor::cli {
namespace {

class CStreamView : public ISessionView {
 public:
  explicit CStreamView(std::ostream& out) : out_(out) {}
  void AppendLog(const std::string& line) override { out_ << line << '\n' << std::flush; }
  void ClearLog() override {}  // a stream keeps what it printed

 private:
  std::ostream& out_;
};

// The backend and clock of one run: the simulated bootloader or real hidraw.
struct Backend {
  std::unique_ptr<CScaledClock> sim_clock;
  std::unique_ptr<CSimBackend> sim;
  std::unique_ptr<CHidapiBackend> hid;
  const CClock* clock = &SystemClock();

  IHidBackend& get() { return sim ? static_cast<IHidBackend&>(*sim) : *hid; }
};

bool MakeBackend(const DeviceOptions& o, Backend* b, std::ostream& err) {
  if (!o.simulate) {
    if (!o.sim_faults.empty() || o.sim_usb_timing || !o.sim_flash_out.empty() ||
        !o.sim_bus_time.empty()) {
      err << "halvor-cli: --sim-* options need --simulate\n";
      return false;
    }
    b->hid = std::make_unique<CHidapiBackend>();
    return true;
  }
  SimOptions so;
  so.usb_timing = o.sim_usb_timing;
  std::string why;
  if (!ParseSimFaults(o.sim_faults, &so.faults, &why)) {
    err << "halvor-cli: bad --sim-fault " << why << '\n';
    return false;
  }
  if (o.sim_speed != 1.0) {
    b->sim_clock = std::make_unique<CScaledClock>(o.sim_speed);
    b->clock = b->sim_clock.get();
  }
  b->sim = std::make_unique<CSimBackend>(*b->clock, so);
  return true;
}

// The progress bar on a terminal: one line on stderr, redrawn in place.
class CProgressBar : public IProgressSink {
 public:
  explicit CProgressBar(std::ostream& err) : err_(err) {}

  void OnProgress(const Progress& p) override {
    int pct = p.total
                  ? static_cast<int>(std::min<uint64_t>(100, uint64_t{p.current} * 100 / p.total))
                  : 0;
    int bar = pct * 30 / 100;
    err_ << "\r[" << std::string(bar, '#') << std::string(30 - bar, '.') << "] " << pct << "% "
         << std::flush;
    drawn_ = true;
  }
  // Leaves the line empty again, before any line that follows on stderr.
  void Clear() {
    if (drawn_) err_ << "\r" << std::string(40, ' ') << "\r" << std::flush;
    drawn_ = false;
  }

 private:
  std::ostream& err_;
  bool drawn_ = false;
};

// How a run ended, as scripts see it: one line on stderr for a failure, and
// the exit code.
int ExitCode(const RunEnd& end, std::ostream& err) {
  switch (end.outcome) {
    case SessionOutcome::Connected:
    case SessionOutcome::Verified:
      return kExitOk;
    case SessionOutcome::ProgramFailed:
      err << "halvor-cli: programming failed: nothing could be sent\n";
      return kExitUsage;
    case SessionOutcome::VerifyFailed:
      err << "halvor-cli: verification failed\n";
      return kExitVerifyFailed;
    case SessionOutcome::NoResponse:
      err << "halvor-cli: no response from the device\n";
      return kExitNoResponse;
    case SessionOutcome::DeviceGone:
      err << "halvor-cli: the device went away during the operation\n";
      return kExitDeviceGone;
    case SessionOutcome::None:
    case SessionOutcome::Programming:
    case SessionOutcome::Verifying:
      break;  // no run ends on these
  }
  err << "halvor-cli: the run ended without an outcome\n";
  return kExitNoResponse;
}

// One device: open it, then let the session run its course.
class CDeviceRun {
 public:
  CDeviceRun(const DeviceOptions& o, Backend& b, std::ostream& out, std::ostream& err)
      : o_(o), b_(b), err_(err), engine_(b.get(), *b.clock), view_(out), session_(engine_, view_) {
    session_.set_start_application(!o.no_start);
  }
  ~CDeviceRun() { engine_.CloseLink(); }

  CLoaderEngine& engine() { return engine_; }
  CSession& session() { return session_; }

  bool Open() {
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::milliseconds(static_cast<int64_t>(o_.wait_seconds * 1000));
    while (!engine_.OpenLink(TargetVendorId, TargetProductId)) {
      if (std::chrono::steady_clock::now() >= deadline) {
        err_ << DeviceNotFoundText(TargetVendorId, TargetProductId) << '\n';
        for (const auto& line : engine_.link().Problems()) err_ << line << '\n';
        return false;
      }
      b_.clock->SleepMs(100);
    }
    return true;
  }

  int Run(RunGoal goal) {
    CSessionDriver driver(engine_, session_, [this] { return b_.get().TakeRemovals(); });
    CProgressBar bar(err_);
    const RunEnd end = driver.Run(goal, o_.progress ? &bar : nullptr);
    bar.Clear();
    return ExitCode(end, err_);
  }

 private:
  const DeviceOptions& o_;
  Backend& b_;
  std::ostream& err_;
  CLoaderEngine engine_;
  CStreamView view_;
  CSession session_;
};

// The bus model's own time for the run, for benchmarks that set the whole
// run against it (bench/compare.sh): one line of key=value pairs.
int WriteBusTime(const DeviceOptions& o, Backend& b, std::ostream& err, int code) {
  if (o.sim_bus_time.empty() || !b.sim) return code;
  const SimStats stats = b.sim->Stats();
  std::ofstream file(o.sim_bus_time);
  file << "model_ms=" << stats.ModelMs() << " reports_in=" << stats.reports_in
       << " reply_reports=" << stats.reply_reports << " work_ms=" << stats.work_ms
       << " frames=" << stats.frames << " usb_timing=" << (o.sim_usb_timing ? 1 : 0) << '\n';
  if (!file.flush()) {
    err << "halvor-cli: cannot write " << o.sim_bus_time << '\n';
    return code == kExitOk ? kExitUsage : code;
  }
  return code;
}

int WriteFlash(const DeviceOptions& o, Backend& b, std::ostream& err, int code) {
  code = WriteBusTime(o, b, err, code);
  if (o.sim_flash_out.empty() || !b.sim) return code;
  std::string why;
  if (!b.sim->WriteFlashFile(o.sim_flash_out, &why)) {
    err << "halvor-cli: cannot write " << o.sim_flash_out << ": " << why << '\n';
    return code == kExitOk ? kExitUsage : code;
  }
  return code;
}

}  // namespace

int RunProgram(const std::string& hexPath, const DeviceOptions& o, std::ostream& out,
               std::ostream& err) {
  Backend b;
  if (!MakeBackend(o, &b, err)) return kExitUsage;
  int code;
  {
    CDeviceRun run(o, b, out, err);
    if (!run.engine().LoadHexPath(hexPath)) {
      return ReportUnreadable(hexPath, run.engine().hex().LoadError(), err);
    }
    // Refuse a file with nothing to program before touching the device.
    if (!run.session().CheckProgram()) {
      err << "halvor-cli: nothing to program in " << hexPath << '\n';
      return kExitUsage;
    }
    if (o.pack) {
      run.engine().set_pack(true);
      if (!RecordsPackable(*run.engine().hex().Snapshot())) {
        err << "halvor-cli: --pack: " << hexPath
            << " has records that are not well formed; its records are sent as they stand\n";
      }
    }
    if (!run.Open()) return WriteFlash(o, b, err, kExitNotFound);
    code = run.Run(RunGoal::Program);
  }
  return WriteFlash(o, b, err, code);
}

int RunVersion(const DeviceOptions& o, std::ostream& out, std::ostream& err) {
  Backend b;
  if (!MakeBackend(o, &b, err)) return kExitUsage;
  CDeviceRun run(o, b, out, err);
  if (!run.Open()) return kExitNotFound;
  return run.Run(RunGoal::Version);
}

int RunList(const DeviceOptions& o, std::ostream& out, std::ostream& err) {
  Backend b;
  if (!MakeBackend(o, &b, err)) return kExitUsage;
  CHidLink link(b.get());
  auto found = link.Enumerate(TargetVendorId, TargetProductId);
  char ids[16];
  for (const auto& d : found) {
    std::snprintf(ids, sizeof ids, "%04X:%04X", d.vendor_id, d.product_id);
    out << d.path << '\t' << ids << '\n';
  }
  if (found.empty()) {
    err << DeviceNotFoundText(TargetVendorId, TargetProductId) << '\n';
    return kExitNotFound;
  }
  return kExitOk;
}

int RunDoctor(const DeviceOptions& o, std::ostream& out, std::ostream& err) {
  Backend b;
  if (!MakeBackend(o, &b, err)) return kExitUsage;
  char ids[16];
  std::snprintf(ids, sizeof ids, "%04X:%04X", TargetVendorId, TargetProductId);
  IHidBackend& backend = b.get();
  if (!backend.Available()) {
    out << "The HID library could not be initialised: no device can be found.\n";
    return kExitNotFound;
  }
  CHidLink link(backend, *b.clock);
  auto found = link.Enumerate(TargetVendorId, TargetProductId);
  if (found.empty()) {
    out << "No interface with IDs " << ids << " is attached.\n";
    return kExitNotFound;
  }
  bool usable = false, denied = false;
  for (const auto& info : found) {
    OpenError why = OpenError::None;
    // One plain open each: the point is to say what an open meets right now.
    std::unique_ptr<IHidDevice> device = backend.Open(info.path, &why);
    out << ids << " at " << info.path << ": ";
    if (device) {
      usable = true;
      out << "usable\n";
    } else if (why == OpenError::AccessDenied) {
      denied = true;
      out << "present but not accessible (permission denied)\n";
    } else if (why == OpenError::NotFound) {
      out << "present but not accessible (it went away while being checked)\n";
    } else {
      out << "present but not accessible (it could not be opened)\n";
    }
  }
  if (denied) {
    out << "Access is granted by the udev rule in " << kUdevRuleFile << ":\n  " << kUdevRuleLine
        << "\nInstall it with:\n  " << kUdevInstallCommand << "\nthen replug the device.\n";
  }
  return usable ? kExitOk : kExitNotFound;
}

}  // namespace halvor::cli
