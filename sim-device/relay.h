#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "link/hid_backend.h"
#include "sim-device/transport.h"
#include "sim/sim_backend.h"

namespace halvor::simdevice {

// How the board behaves on the bus.
struct RelayOptions {
  // Stays on the bus after the start command: back in its bootloader when
  // the simulated one is, as if the operator had reset it at once.
  bool stay = false;
  // Leaves the bus this long after it came, whatever it is doing (a pulled
  // cable); 0: never.
  double leave_after_seconds = 0;
};

// Why the board left the bus.
enum class RelayEnd {
  Started,          // the start command: the application runs
  Vanished,         // the simulator's vanish-after fault
  PulledOut,        // --leave-after
  Stopped,          // the stop descriptor (SIGINT, SIGTERM)
  TransportFailed,  // the kernel's side failed
};

// Carries reports between the kernel's HID device and the simulated
// bootloader: each output report the host writes goes to the simulator as
// the host would hand it to a HID device (report ID 0 first), each input
// report the simulator has for the host goes out as one. The bootloader's
// answers, faults and flash are all the simulator's.
class CRelay {
 public:
  // `stopFd` ends the run when it becomes readable. `ready` is called once
  // the transport knows where the host finds the device (or after a while
  // without, with "").
  CRelay(CSimBackend& sim, IDeviceTransport& transport, RelayOptions options, int stopFd,
         std::function<void(const std::string&)> ready);
  ~CRelay();
  CRelay(const CRelay&) = delete;
  CRelay& operator=(const CRelay&) = delete;

  // Runs until the board leaves the bus, takes it off, and says why.
  RelayEnd Run();

 private:
  bool OpenSim();
  void StartPump();
  void StopPump();
  void Pump();
  // Whether the simulated device is still there; if not, *end says why.
  bool StillThere(RelayEnd* end);
  // With --stay: waits for the simulated bootloader to be back after its
  // start, taking (and dropping) what the host sends meanwhile.
  bool WaitForReturn();

  CSimBackend& sim_;
  IDeviceTransport& transport_;
  const RelayOptions options_;
  const int stop_fd_;
  std::function<void(const std::string&)> ready_;
  std::unique_ptr<IHidDevice> handle_;
  uint32_t starts_seen_ = 0;
  std::thread pump_;
  std::atomic<bool> pump_stop_{false};
  int gone_[2] = {-1, -1};  // written by the pump when the simulated device failed
};

}  // namespace halvor::simdevice
