#pragma once
// What one soak run does to the device, and what it must lead to.
//
// The host's requests are modelled in order (version, erase, each program
// batch, verify, start), every send of each is one frame the device counts,
// and the faults are placed on the frames of chosen requests. Walking the
// requests with the device's rules for each fault tells how the run must end:
//
//   drop-reply, corrupt-reply  the send goes unanswered and the host sends
//                              again; a burst over every attempt left of a
//                              request ends in "no response" (exit 4); one
//                              that would leave only the last attempt of an
//                              erase taking the device 400 ms (USB timing) is
//                              widened to all three, since after its last
//                              send the host waits only about one read (100
//                              ms) and luck would decide
//   late-reply                 short (under half an interval): no effect;
//                              medium (between re-sends, before the last):
//                              re-sends, then the late reply is taken;
//                              long (well after the last attempt): exit 4
//   split-replies, garbage     no effect on the outcome (garbage runs go at a
//                              slower clock, see PlaceFaults)
//   silent                     the version request runs out: exit 4
//   vanish-after               on any frame before the start command: exit 5
//                              (on the start command it is the expected end)
//   boot-after=K               K version requests unanswered; 30 or more: exit 4
//   corrupt-write              verification fails (exit 1) unless the flipped
//                              byte is written again later, or the fault never
//                              comes (K past the last program frame); either
//                              way the exit code must agree with the flash
//   deny-open=K                up to 6 refusals are retried inside one open;
//                              more: exit 3, unless --wait covers them
//
// The simulated clock runs many times faster than real time, but the
// device's own work (erasing, the checksum over the verified range) and the
// host's reading still take real time; the run's clock is slowed where that
// work would otherwise outgrow the host's re-send intervals, which no real
// device comes near.
//
// Any run that gets as far as the verify reply must end in exit 0 with the
// device's flash equal to the host's image, or, only when a write was
// corrupted, in exit 1 with the flash differing inside the verified range.
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "sim/sim_backend.h"
#include "soak/soak_random.h"

namespace halvor::soak {

enum class Stage { Version, Erase, Program, Verify, Start };

// One request of the nominal run, before any fault.
struct ModelRequest {
  Stage stage;
  uint32_t attempts;
  uint32_t interval_ms;
  uint32_t reports;  // output reports of one send, plus the reply
  uint32_t batch;    // 1-based, for program batches
};

// The requests of a fault-free program run of the file, with the host's own
// batch builder cutting the batches.
std::vector<ModelRequest> ModelRequests(const std::string& hexPath, bool startApplication);
uint32_t TotalReports(const std::vector<ModelRequest>& requests);

enum class Expect {
  Verified,    // reaches the verify reply: exit 0, or 1 after a corrupted write
  NotFound,    // exit 3
  Denied,      // exit 6: there, but every open refused for lack of rights
  NoResponse,  // exit 4
  Gone,        // exit 5
};
const char* ExpectText(Expect e);

struct SoakPlan {
  std::vector<SimFault> faults;
  double wait_seconds = 0;
  double speed = 200;  // of the simulated clock
  bool usb_timing = false;
  bool no_start = false;
  Expect expect = Expect::Verified;
  bool corrupt_write = false;      // a write may be stored wrongly
  std::vector<std::string> notes;  // where each fault was placed, for reports
  std::string Describe() const;
};

struct PlanOptions {
  double speed = 200;         // the simulated clock's speed factor, at most
  double verify_work_ms = 0;  // real time the device's checksum over the verified range takes
  int forced_kind = -1;       // a fault kind this run must carry (cycled over the first runs)
};

// The run's switches come first from `r`; the hex file's requests then decide
// where the faults go.
void ChooseSwitches(CSoakRandom& r, SoakPlan* plan);
void PlaceFaults(CSoakRandom& r, const std::vector<ModelRequest>& requests,
                 const PlanOptions& options, SoakPlan* plan);

// Every kind of fault the simulator has, by its place in the simulator's table.
constexpr int kFaultKinds = static_cast<int>(std::size(kSimFaultKinds));
inline SimFault::Kind KindAt(int index) { return kSimFaultKinds[index % kFaultKinds].kind; }

}  // namespace halvor::soak
