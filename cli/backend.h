#pragma once
#include <memory>
#include <string>
#include <vector>

#include "common/clock.h"
#include "link/hid_backend.h"
#include "link/system_hid.h"
#include "sim/sim_backend.h"
#include "sim/sim_request.h"

namespace halvor::cli {

class COutput;

// The backend and clock of one command: the simulated bootloader or the
// system's real HID interfaces.
class CBackend {
 public:
  // Says on `output` why not and returns null when the options are wrong
  // (a bad fault, a device count out of range, --sim-* without --simulate).
  static std::unique_ptr<CBackend> Make(const SimRequest& request, COutput& output);

  IHidBackend& get() { return sim_ ? static_cast<IHidBackend&>(*sim_) : *hid_; }
  const CClock& clock() const { return *clock_; }
  CSimBackend* sim() { return sim_.get(); }
  const CSimBackend* sim() const { return sim_.get(); }

  // --sim-flash-out: whether each file it names (PATH, or PATH.1, PATH.2, ...
  // with several devices) can be written, checked before anything is sent
  // so that a run is not lost for want of it. Says why not, once.
  bool CheckFlashOut(const std::string& path, COutput& output) const;
  // Writes them after the run; false (said once) when that fails.
  bool WriteFlashOut(const std::string& path, COutput& output) const;
  // --sim-bus-time (for benchmarks): the bus model's own time for the whole
  // command, one line of key=value pairs for each device, written after the
  // run to the one file `path` names; checked like --sim-flash-out.
  bool CheckBusTime(const std::string& path, COutput& output) const;
  bool WriteBusTime(const std::string& path, COutput& output) const;

 private:
  std::unique_ptr<CScaledClock> sim_clock_;
  std::unique_ptr<CSimBackend> sim_;
  std::unique_ptr<IHidBackend> hid_;
  const CClock* clock_ = &SystemClock();
  bool usb_timing_ = false;
};

}  // namespace halvor::cli
