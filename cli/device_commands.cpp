// program, version and list: the engine and the session sequence driven from
// a terminal or a script instead of a window.
#include "cli/device_commands.h"

#include <cstdio>
#include <memory>
#include <ostream>

#include "common/message_format.h"
#include "link/hidapi_backend.h"
#include "link/udev_rule.h"
#include "protocol/notify_queue.h"
#include "protocol/session.h"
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
    if (!o.sim_faults.empty() || o.sim_usb_timing || !o.sim_flash_out.empty()) {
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

void DrawProgress(std::ostream& err, CLoaderEngine& engine, bool* drawn) {
  uint32_t cur = 0, total = 0;
  engine.GetProgress(cur, total);
  int pct = total ? static_cast<int>(std::min<uint64_t>(100, uint64_t{cur} * 100 / total)) : 0;
  int bar = pct * 30 / 100;
  err << "\r[" << std::string(bar, '#') << std::string(30 - bar, '.') << "] " << pct << "% "
      << std::flush;
  *drawn = true;
}

// One connected run: open, poll for the bootloader, then (for program) erase,
// write, verify and start. Returns the exit code.
class CRun {
 public:
  CRun(const DeviceOptions& o, Backend& b, std::ostream& out, std::ostream& err)
      : o_(o), b_(b), err_(err), engine_(b.get(), *b.clock), view_(out), session_(engine_, view_) {
    session_.set_start_application(!o.no_start);
  }
  ~CRun() {
    engine_.StopWorker();
    engine_.CloseLink();
  }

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
    b_.get().TakeRemovals();  // notices from before this run are not ours
    return true;
  }

  // Runs until the session reaches an end; `program` says whether a
  // connected device is then erased and written.
  int Drive(bool program) {
    engine_.StartWorker(&queue_);
    session_.RequestVersion();
    bool drawn = false;
    auto next_draw = std::chrono::steady_clock::now();
    int code = -1;
    while (code < 0) {
      if (o_.progress && std::chrono::steady_clock::now() >= next_draw) {
        DrawProgress(err_, engine_, &drawn);
        next_draw += std::chrono::milliseconds(300);
      }
      if (RemovalNoticed()) {
        code = Gone();
        break;
      }
      // Without removal notices (no udev), a device that was pulled shows
      // itself by reads that fail rather than time out.
      if (engine_.link().ReadsFailingFor(CHidLink::kGoneAfterFailingMs)) {
        code = Gone();
        break;
      }
      auto note = queue_.Take(std::chrono::milliseconds(20));
      if (!note) continue;
      // The verdict on an unanswered request can arrive before this loop has
      // seen the removal notice or the failing reads (a late notice, a fast
      // simulated clock); a device that is gone explains the silence.
      if (note->message == WM_LOADER_NO_RESPONSE &&
          (RemovalNoticed() || engine_.link().LastReadStatus() == IoStatus::Error)) {
        code = Gone();
        break;
      }
      SessionOutcome r = note->message == WM_LOADER_RESPONSE
                             ? session_.OnLoaderResponse(note->wParam, note->data)
                             : session_.OnLoaderNoResponse(note->wParam);
      code = Next(r, program);
    }
    if (drawn) err_ << "\r" << std::string(40, ' ') << "\r" << std::flush;
    return code;
  }

 private:
  bool RemovalNoticed() {
    for (const auto& path : b_.get().TakeRemovals()) {
      if (engine_.MatchesDevicePath(path)) return true;
    }
    return false;
  }

  int Gone() {
    err_ << "halvor-cli: the device went away during the operation\n";
    return kExitDeviceGone;
  }

  int Next(SessionOutcome r, bool program) {
    switch (r) {
      case SessionOutcome::Connected:
        if (!program) return kExitOk;
        session_.StartErase();  // the file was checked before the device was opened
        return -1;
      case SessionOutcome::ProgramFailed:
        err_ << "halvor-cli: programming failed: nothing could be sent\n";
        return kExitUsage;
      case SessionOutcome::VerifyFailed:
        err_ << "halvor-cli: verification failed\n";
        return kExitVerifyFailed;
      case SessionOutcome::NoResponse:
        err_ << "halvor-cli: no response from the device\n";
        return kExitNoResponse;
      case SessionOutcome::Verified:
        if (!o_.no_start) WaitStartSent();
        return kExitOk;
      default:
        return -1;
    }
  }

  // The start command goes out at the worker's next send step; the device
  // then leaves, which is the expected end.
  void WaitStartSent() {
    for (int i = 0; i < 500; ++i) {
      if (engine_.Request().attempts_left == 0) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  const DeviceOptions& o_;
  Backend& b_;
  std::ostream& err_;
  CNotifyQueue queue_;
  CLoaderEngine engine_;
  CStreamView view_;
  CSession session_;
};

int WriteFlash(const DeviceOptions& o, Backend& b, std::ostream& err, int code) {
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
    CRun run(o, b, out, err);
    if (!run.engine().LoadHexPath(hexPath)) {
      err << "halvor-cli: cannot open " << hexPath << '\n';
      return kExitUsage;
    }
    // Refuse a file with nothing to program before touching the device.
    if (!run.session().CheckProgram()) {
      err << "halvor-cli: nothing to program in " << hexPath << '\n';
      return kExitUsage;
    }
    if (!run.Open()) return WriteFlash(o, b, err, kExitNotFound);
    code = run.Drive(true);
  }
  return WriteFlash(o, b, err, code);
}

int RunVersion(const DeviceOptions& o, std::ostream& out, std::ostream& err) {
  Backend b;
  if (!MakeBackend(o, &b, err)) return kExitUsage;
  CRun run(o, b, out, err);
  if (!run.Open()) return kExitNotFound;
  return run.Drive(false);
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
    const UdevRuleAdvice& rule = CurrentUdevRule();
    out << "Access is granted by the udev rule in " << rule.rule_file << ":\n  " << kUdevRuleLine
        << (rule.installed ? "\nActivate it with:\n  " : "\nInstall it with:\n  ")
        << rule.activate_command << "\nthen replug the device.\n";
  }
  return usable ? kExitOk : kExitNotFound;
}

}  // namespace halvor::cli
