/*
 * Chooses the backend and clock for one command and, when the run is simulated, writes the
 * simulator's results afterwards. Make checks the simulation request first and returns null on a
 * problem; otherwise it takes the system's HID interfaces, or a simulated backend on the system
 * clock or on a scaled one. The Check methods run before anything is sent and the Write methods
 * after the run. Each of them does nothing without a simulated backend or with an empty path.
 */
#include "cli/backend.h"

#include <fstream>

#include "cli/output.h"
#include "cli/platform.h"
#include "common/utf8_path.h"

namespace halvor::cli {

std::unique_ptr<CBackend> CBackend::Make(const SimRequest& r, COutput& output) {
  SimOptions so;
  // Resolved before anything is built, so a wrong request makes no backend and is reported once.
  if (std::string problem = r.Resolve(&so); !problem.empty()) {
    output.Error(problem);
    return nullptr;
  }
  auto b = std::make_unique<CBackend>();
  if (!r.simulate) {
    b->hid_ = MakeSystemHidBackend();
    return b;
  }
  // At speed 1.0 the clock stays the system clock. sim_clock_ is declared before sim_, so it is
  // destroyed after the backend that was handed it.
  if (r.speed != 1.0) {
    b->sim_clock_ = std::make_unique<CScaledClock>(r.speed);
    b->clock_ = b->sim_clock_.get();
  }
  b->sim_ = std::make_unique<CSimBackend>(*b->clock_, so);
  b->usb_timing_ = r.usb_timing;
  return b;
}

namespace {

// Opened as the write after the run opens it, without cutting what is
// there: a run refused here leaves an existing file as it was. (A FIFO
// without a reader is refused rather than waited for.)
bool CanWrite(const std::string& file, COutput& output) {
  std::string why;
  if (platform::CanOpenForWriting(file, &why)) return true;
  output.Error("cannot write " + file + ": " + why);
  return false;
}

}  // namespace

bool CBackend::CheckFlashOut(const std::string& path, COutput& output) const {
  if (path.empty() || !sim_) return true;
  // Stops at the first file that cannot be opened, so only one reason is reported even with
  // several devices.
  for (const std::string& file : sim_->FlashFilePaths(path)) {
    if (!CanWrite(file, output)) return false;
  }
  return true;
}

bool CBackend::CheckBusTime(const std::string& path, COutput& output) const {
  return path.empty() || !sim_ || CanWrite(path, output);
}

bool CBackend::WriteBusTime(const std::string& path, COutput& output) const {
  if (path.empty() || !sim_) return true;
  // trunc replaces what an earlier run wrote. If the open fails the stream stays failed, so the
  // flush test below catches that as well as a failed write.
  std::ofstream file(PathFromUtf8(path), std::ios::binary | std::ios::trunc);
  // Devices are numbered from 1 to DeviceCount, one line each.
  for (int device = 1; device <= sim_->DeviceCount(); ++device) {
    const SimStats stats = sim_->Stats(device);
    file << "device=" << device << " model_ms=" << stats.ModelMs()
         << " reports_in=" << stats.reports_in << " reply_reports=" << stats.reply_reports
         << " work_ms=" << stats.work_ms << " frames=" << stats.frames
         << " usb_timing=" << (usb_timing_ ? 1 : 0) << '\n';
  }
  if (file.flush()) return true;
  output.Error("cannot write " + path);
  return false;
}

bool CBackend::WriteFlashOut(const std::string& path, COutput& output) const {
  if (path.empty() || !sim_) return true;
  std::string why;
  // The simulator writes the files itself; its message already names the file that failed.
  if (sim_->WriteFlashFile(path, &why)) return true;
  output.Error(why);  // it names the file already
  return false;
}

}  // namespace halvor::cli
