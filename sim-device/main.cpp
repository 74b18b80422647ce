// halvor-sim-device: the simulated bootloader behind a real kernel HID
// device, so that any program that opens hidraw talks to it as to a board.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>

#include "common/clock.h"
#include "sim-device/device_options.h"
#include "sim-device/gadget_transport.h"
#include "sim-device/relay.h"
#include "sim-device/uhid_transport.h"
#include "sim/sim_backend.h"

namespace {

using halvor::simdevice::RelayEnd;

// Usage (2) covers a bad command line or an unwritable flash file; failed (1) covers the device or
// flash failing at run time.
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// Set by StopDescriptor before the handlers are installed; -1 until then.
int g_stop_write = -1;

// Only write(2), which may be called in a signal handler; the pipe is nonblocking, so a full pipe
// drops the byte instead of hanging the handler.
void OnStopSignal(int) {
  const char stop = 1;
  [[maybe_unused]] const ssize_t n = write(g_stop_write, &stop, 1);
}

// A descriptor that becomes readable on SIGINT or SIGTERM.
int StopDescriptor() {
  int stop[2];
  // On failure it returns -1 with no handlers installed; poll skips a negative descriptor, so
  // nothing then reports a stop.
  if (pipe2(stop, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
  g_stop_write = stop[1];
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // A write to a pipe or FIFO with no reader then fails with EPIPE instead of ending the process.
  signal(SIGPIPE, SIG_IGN);
  return stop[0];
}

void Say(const std::string& line) { std::cout << "halvor-sim-device: " << line << std::endl; }

// Returns the code so callers can write return Refuse(...).
int Refuse(const std::string& line, int code) {
  std::cerr << "halvor-sim-device: " << line << "\n";
  return code;
}

// As halvor-cli checks --sim-flash-out before a run: created when missing,
// nothing cut off, a FIFO without a reader refused rather than waited for.
bool CanWrite(const std::string& path, std::string* why) {
  // No O_TRUNC, so an existing file keeps its content until the end. O_NONBLOCK makes opening a
  // FIFO with no reader fail at once instead of waiting. The file is only tested here;
  // WriteDeviceFlash writes it after the run.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) {
    *why = std::strerror(errno);
    return false;
  }
  close(fd);
  return true;
}

// Until the simulated device has been plugged in (arrive-after), or a stop.
bool WaitForArrival(const halvor::CSimBackend& sim, int stop) {
  // Checks the stop pipe every 10 ms; false on a stop, after which main skips the device but still
  // writes the flash file.
  while (!sim.DevicePresent()) {
    pollfd watched = {stop, POLLIN, 0};
    if (poll(&watched, 1, 10) > 0) return false;
  }
  return true;
}

const char* Why(RelayEnd end) {
  // TransportFailed breaks out to the message after the switch.
  switch (end) {
    case RelayEnd::Started:
      return "the start command came: the application runs, and the device left the bus";
    case RelayEnd::Vanished:
      return "the device vanished from the bus (vanish-after)";
    case RelayEnd::PulledOut:
      return "the device left the bus (--leave-after)";
    case RelayEnd::Stopped:
      return "stopped; the device left the bus";
    case RelayEnd::TransportFailed:
      break;
  }
  return "the kernel's side of the device failed; it left the bus";
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Presents the simulated bootloader of halvor-cli --simulate as a real HID device "
      "7A31:0005, through /dev/uhid or as a USB gadget; it leaves the bus on the start "
      "command.",
      "halvor-sim-device"};
  halvor::simdevice::DeviceArgs args;
  halvor::simdevice::DefineDeviceOptions(app, args);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // Exit code 0 is a request such as help, printed by app.exit. Other parse errors are joined
    // into one line.
    if (error.get_exit_code() == 0) return app.exit(error);
    std::string what = error.what();
    for (char& c : what) {
      if (c == '\n') c = ' ';
    }
    return Refuse(what, kExitUsage);
  }
  halvor::SimOptions options;
  if (std::string problem = halvor::simdevice::ResolveDeviceArgs(args, &options);
      !problem.empty()) {
    return Refuse(problem, kExitUsage);
  }
  const std::string& flash_out = args.sim.flash_out;
  if (std::string why; !flash_out.empty() && !CanWrite(flash_out, &why)) {
    return Refuse("cannot write " + flash_out + ": " + why, kExitUsage);
  }

  // Made before waiting for arrival, so SIGINT or SIGTERM is caught from then on.
  const int stop = StopDescriptor();
  halvor::CSimBackend sim(halvor::SystemClock(), options);
  int code = 0;
  if (WaitForArrival(sim, stop)) {
    halvor::simdevice::DeviceIdentity identity;
    identity.serial = args.serial;
    std::string problem;
    std::unique_ptr<halvor::simdevice::IDeviceTransport> transport =
        args.uhid ? halvor::simdevice::MakeUhidTransport(identity, args.uhid_node, &problem)
                  : halvor::simdevice::MakeGadgetTransport(identity, args.udc, {}, &problem);
    // Returns at once, so no flash file is written when the device cannot be made.
    if (!transport) return Refuse(problem, kExitFailed);
    const std::string kind = transport->Name();
    halvor::simdevice::RelayOptions relay_options;
    relay_options.stay = args.stay;
    relay_options.leave_after_seconds = args.leave_after;
    halvor::simdevice::CRelay relay(sim, *transport, relay_options, stop,
                                    [&](const std::string& where) {
                                      Say("the simulated bootloader is on the bus" +
                                          (where.empty() ? std::string() : " at " + where) + " (" +
                                          kind + ", serial " + args.serial + ")");
                                    });
    const RelayEnd end = relay.Run();
    // The relay has already taken the device off the bus; destroying the transport here also ends
    // the gadget or uhid device before the outcome is printed.
    transport.reset();
    if (end == RelayEnd::TransportFailed) {
      std::cerr << "halvor-sim-device: " << Why(end) << "\n";
      code = kExitFailed;
    } else {
      Say(Why(end));
    }
  }
  // Reached after any end, including a stop before arrival, so the flash is saved whatever
  // happened on the bus.
  if (!flash_out.empty()) {
    std::string why;
    if (!sim.WriteDeviceFlash(1, flash_out, &why)) return Refuse(why, kExitFailed);
    Say("flash written to " + flash_out);
  }
  return code;
}
