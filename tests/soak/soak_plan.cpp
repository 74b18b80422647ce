#include "soak/soak_plan.h"

#include <algorithm>
#include <map>

#include "protocol/loader_engine.h"
#include "util/null_backend.h"

namespace halvor::soak {
namespace {

using Kind = SimFault::Kind;

// Opens the link retries by itself after a refusal: 50, 100, 200, 400, 400
// and 400 ms apart, seven tries in all before it gives up.
constexpr uint32_t kOpensPerLinkOpen = 7;
constexpr uint32_t kLinkOpenMs = 1550 + 100;  // its pauses, and the CLI's pause between opens
// Fast enough for the runs with garbage; see PlaceFaults.
constexpr double kGarbageSpeed = 20;
// Real time a run may take from the simulation's start to its first look
// for the device, at most: reading a file written a moment ago (waited for
// until it has been quiet), checking it, on a machine with both cores busy
// and in a sanitizer build.
constexpr double kFirstLookMarginMs = 60000;

uint32_t ReportsOf(size_t frameBytes) {
  return static_cast<uint32_t>((frameBytes + CHidLink::kReportData - 1) / CHidLink::kReportData);
}

const char* StageName(Stage s) {
  switch (s) {
    case Stage::Version:
      return "version";
    case Stage::Erase:
      return "erase";
    case Stage::Program:
      return "batch";
    case Stage::Verify:
      return "verify";
    case Stage::Start:
      return "start";
  }
  return "?";
}

std::string RequestName(const ModelRequest& q) {
  std::string name = StageName(q.stage);
  if (q.stage == Stage::Program) {
    name += ' ';
    name += std::to_string(q.batch);
  }
  return name;
}

enum class Lateness { Short, Medium, Long };

struct Intent {
  Kind kind;
  uint32_t burst = 1;  // drop and corrupt-reply: consecutive sends hit
  Lateness late = Lateness::Short;
};

// Half the time by position among all reports, as a fault on the wire would
// fall; half the time by stage, so that the few version, erase and verify
// frames get their share.
size_t ChooseRequest(CSoakRandom& r, const std::vector<ModelRequest>& requests) {
  if (r.Chance(0.5)) {
    uint32_t at = r.Below(TotalReports(requests));
    for (size_t i = 0; i < requests.size(); ++i) {
      if (at < requests[i].reports) return i;
      at -= requests[i].reports;
    }
    return requests.size() - 1;
  }
  std::vector<Stage> stages;
  for (const ModelRequest& q : requests) {
    if (stages.empty() || stages.back() != q.stage) stages.push_back(q.stage);
  }
  const Stage stage = stages[r.Below(static_cast<uint32_t>(stages.size()))];
  std::vector<size_t> of_stage;
  for (size_t i = 0; i < requests.size(); ++i) {
    if (requests[i].stage == stage) of_stage.push_back(i);
  }
  return of_stage[r.Below(static_cast<uint32_t>(of_stage.size()))];
}

class CPlanWalk {
 public:
  CPlanWalk(CSoakRandom& r, const std::vector<ModelRequest>& requests, double speed, SoakPlan* plan)
      : r_(r), requests_(requests), speed_(speed), plan_(plan) {}

  // Follows the requests send by send, turning each intent into a fault on a
  // frame number, until the run's end is known.
  Expect Walk(const std::map<size_t, Intent>& intents, bool silent, uint32_t bootAfter) {
    uint32_t frame = 0;
    uint32_t versions = 0;
    bool frames_uncertain = false;
    for (size_t i = 0; i < requests_.size(); ++i) {
      const ModelRequest& q = requests_[i];
      auto found = intents.find(i);
      const Intent* intent = found != intents.end() && !frames_uncertain ? &found->second : nullptr;
      // Version requests the device sleeps through come first.
      const uint32_t first_live =
          q.stage == Stage::Version ? std::min(bootAfter + 1, q.attempts) : 1;
      bool answered = false;
      for (uint32_t a = 1; a <= q.attempts && !answered; ++a) {
        ++frame;
        const std::string where = RequestName(q) + ", send " + std::to_string(a);
        if (intent && intent->kind == Kind::VanishAfter && a == 1) {
          Add({Kind::VanishAfter, frame}, where);
          return q.stage == Stage::Start ? Expect::Verified : Expect::Gone;
        }
        if (q.stage == Stage::Start) {
          // Never answered; a fault on it changes nothing.
          if (intent && intent->kind != Kind::VanishAfter) {
            SimFault f{intent->kind, frame};
            if (f.kind == Kind::LateReply) f.ms = 1 + r_.Below(1000);
            Add(f, where + " (never answered anyway)");
          }
          answered = true;
          break;
        }
        const bool asleep = q.stage == Stage::Version && ++versions <= bootAfter;
        if (silent || asleep) continue;
        const bool hit = intent && a >= first_live && a < first_live + intent->burst;
        if (hit && (intent->kind == Kind::DropReply || intent->kind == Kind::CorruptReply)) {
          Add({intent->kind, frame}, where);
          continue;
        }
        if (hit && intent->kind == Kind::LateReply) {
          const Lateness late = Late(q, a, intent->late, frame, where);
          if (late == Lateness::Long) return Expect::NoResponse;
          // How many re-sends go out before a medium-late reply depends on
          // the real time each send took, so later frame numbers are no
          // longer known: no faults are placed after it.
          if (late == Lateness::Medium) frames_uncertain = true;
        }
        answered = true;
      }
      if (!answered) return Expect::NoResponse;
    }
    return Expect::Verified;
  }

 private:
  void Add(SimFault f, const std::string& where) {
    plan_->faults.push_back(f);
    plan_->notes.push_back(SimFaultText(f) + ": " + where);
  }

  Lateness Late(const ModelRequest& q, uint32_t attempt, Lateness want, uint32_t frame,
                const std::string& where) {
    const uint32_t after = q.attempts - attempt;  // sends still allowed after this one
    SimFault f{Kind::LateReply, frame};
    if (want == Lateness::Medium && after >= 2) {
      // Between two re-sends, and before the last one goes out.
      const uint32_t m = r_.Between(1, after - 1);
      f.ms = m * q.interval_ms + q.interval_ms / 2;
    } else if (want == Lateness::Long) {
      // Well after the verdict on the last attempt, in real time too: a
      // scheduling hiccup must not let it in.
      f.ms = after * q.interval_ms + 200 + static_cast<uint32_t>(speed_ * 1000);
    } else {
      want = Lateness::Short;
      // After the last attempt the host waits only about one read (100 ms).
      f.ms = r_.Between(1, after == 0 ? 40 : q.interval_ms / 2 - 1);
    }
    static constexpr const char* kNames[] = {"short", "medium", "long"};
    Add(f, where + " (" + kNames[static_cast<int>(want)] + ")");
    return want;
  }

  CSoakRandom& r_;
  const std::vector<ModelRequest>& requests_;
  double speed_;
  SoakPlan* plan_;
};

}  // namespace

std::vector<ModelRequest> ModelRequests(const std::string& hexPath, bool startApplication) {
  std::vector<ModelRequest> requests;
  auto add = [&](Stage stage, Retry retry, uint32_t reports, uint32_t batch) {
    requests.push_back({stage, retry.attempts, retry.intervalMs, reports, batch});
  };
  add(Stage::Version, kRetryVersion, 2, 0);
  add(Stage::Erase, kRetryErase, 2, 0);
  test::CNullBackend backend;
  CLoaderEngine engine(backend);
  if (engine.LoadHexPath(hexPath)) {
    // The batches as the worker chains them.
    uint32_t batch = 0;
    for (BatchStart from = BatchStart::FromTop; engine.Build(CMD_PROGRAM, kRetryBatch, from);
         from = BatchStart::Continue) {
      add(Stage::Program, kRetryBatch, ReportsOf(engine.Request().transmit.size()) + 1, ++batch);
    }
  }
  add(Stage::Verify, kRetryVerify, 2, 0);
  if (startApplication) add(Stage::Start, kRetryStart, 1, 0);
  return requests;
}

uint32_t TotalReports(const std::vector<ModelRequest>& requests) {
  uint32_t total = 0;
  for (const ModelRequest& q : requests) total += q.reports;
  return total;
}

const char* ExpectText(Expect e) {
  switch (e) {
    case Expect::Verified:
      return "verified (exit 0, or 1 after a corrupted write)";
    case Expect::NotFound:
      return "device not found (exit 3)";
    case Expect::Denied:
      return "access denied (exit 6)";
    case Expect::NoResponse:
      return "no response (exit 4)";
    case Expect::Gone:
      return "device gone (exit 5)";
  }
  return "?";
}

std::string SoakPlan::Describe() const {
  std::string s = "faults:";
  if (faults.empty()) s += " none";
  for (const SimFault& f : faults) {
    s += ' ';
    s += SimFaultText(f);
  }
  if (wait_seconds > 0) s += "; wait " + std::to_string(wait_seconds) + " s";
  s += "; clock speed " + std::to_string(static_cast<int>(speed));
  if (usb_timing) s += "; USB timing";
  if (no_start) s += "; no start";
  s += "; expected: ";
  s += ExpectText(expect);
  for (const std::string& note : notes) s += "\n    " + note;
  return s;
}

void ChooseSwitches(CSoakRandom& r, SoakPlan* plan) {
  plan->usb_timing = r.Chance(0.15);
  plan->no_start = r.Chance(0.1);
}

void PlaceFaults(CSoakRandom& r, const std::vector<ModelRequest>& requests,
                 const PlanOptions& options, SoakPlan* plan) {
  // About one fault per thousand reports, and the forced kind on its own.
  std::vector<Kind> kinds;
  if (options.forced_kind >= 0) {
    kinds.push_back(KindAt(options.forced_kind));
  } else {
    for (uint32_t n = r.Poisson(TotalReports(requests) / 1000.0); n > 0; --n) {
      kinds.push_back(KindAt(static_cast<int>(r.Below(kFaultKinds))));
    }
  }

  uint32_t program_frames = 0;
  for (const ModelRequest& q : requests) program_frames += q.stage == Stage::Program ? 1 : 0;

  std::map<size_t, Intent> intents;
  bool silent = false, split = false, garbage = false;
  uint32_t boot_after = 0, corrupt_write = 0, deny = 0, arrive_ms = 0;
  bool denied_beyond_wait = false;
  for (Kind kind : kinds) {
    switch (kind) {
      case Kind::DropReply:
      case Kind::CorruptReply:
      case Kind::LateReply:
      case Kind::VanishAfter: {
        const size_t at = ChooseRequest(r, requests);
        if (intents.count(at)) break;  // one per request keeps the walk exact
        Intent intent{kind};
        if (r.Chance(0.1)) intent.burst = 2;
        if (r.Chance(0.05)) intent.burst = requests[at].attempts;  // every attempt: no response
        // After its last attempt the host waits about one read (100 ms) for
        // the answer; an erase that takes the device 400 ms then comes too
        // late, and whether a scheduling hiccup lets it in is down to luck.
        if (plan->usb_timing && requests[at].stage == Stage::Erase &&
            intent.burst == requests[at].attempts - 1) {
          intent.burst = requests[at].attempts;
        }
        const double u = r.Unit();
        intent.late = u < 0.4 ? Lateness::Short : (u < 0.75 ? Lateness::Medium : Lateness::Long);
        intents[at] = intent;
        break;
      }
      case Kind::SplitReplies:
        split = true;
        break;
      case Kind::Garbage:
        garbage = true;
        break;
      case Kind::Silent:
        silent = true;
        break;
      case Kind::BootAfter:
        if (boot_after == 0) boot_after = r.Chance(0.8) ? r.Between(1, 29) : r.Between(30, 40);
        break;
      case Kind::CorruptWrite:
        // Now and then past the last program frame, where it never comes.
        if (corrupt_write == 0) corrupt_write = r.Between(1, program_frames + 1);
        break;
      case Kind::ArriveAfter:
        // Kept apart from refused opens, so that either one decides how
        // long the run has to wait.
        if (deny == 0 && arrive_ms == 0) arrive_ms = r.Between(1, 2000);
        break;
      case Kind::DenyOpen: {
        if (deny != 0 || arrive_ms != 0) break;
        switch (r.Below(4)) {
          case 0:  // the link's own retries get past them
            deny = r.Between(1, kOpensPerLinkOpen - 1);
            break;
          case 1:  // too many, and no --wait
            deny = r.Between(kOpensPerLinkOpen, 40);
            denied_beyond_wait = true;
            break;
          case 2:  // too many for one open, but --wait covers them
            deny = r.Between(kOpensPerLinkOpen, 40);
            plan->wait_seconds = -1;  // set once the run's clock speed is known
            break;
          default:  // more than any wait gets through
            deny = 1000000;
            plan->wait_seconds = 0.05;
            denied_beyond_wait = true;
            break;
        }
        break;
      }
    }
  }

  // The host reads one report per pass of its loop and sleeps in between,
  // in real time; a clock many times faster than that would let the
  // simulated garbage outrun the reader and fill the device's input queue,
  // which no real device does.
  plan->speed = garbage ? std::min(options.speed, kGarbageSpeed) : options.speed;
  // The device's checksum over the verified range is real work, done in real
  // time inside one write; the faster the clock, the more of the host's
  // 5000 ms re-send interval it eats. Keep it under a tenth of that, with
  // room for the machine being four times busier than when it was measured.
  const double work_ms = std::max(options.verify_work_ms, 1e-3);
  plan->speed = std::min(plan->speed, std::max(1.0, 500 / (4 * work_ms)));
  if (plan->wait_seconds < 0) {
    const double needed = (deny / kOpensPerLinkOpen + 1) * kLinkOpenMs / 1000.0 / plan->speed;
    plan->wait_seconds = std::max(10.0, 20 * needed);
  }

  auto add = [&](SimFault f, const std::string& note) {
    plan->faults.push_back(f);
    plan->notes.push_back(SimFaultText(f) + ": " + note);
  };
  if (split) add({Kind::SplitReplies}, "every reply in two reports");
  if (garbage) add({Kind::Garbage}, "random reports now and then");
  if (silent) add({Kind::Silent}, "never answers");
  if (boot_after) add({Kind::BootAfter, boot_after}, "version requests slept through");
  if (corrupt_write) {
    add({Kind::CorruptWrite, corrupt_write},
        "of " + std::to_string(program_frames) + " program batches");
    plan->corrupt_write = true;
  }
  if (deny) add({Kind::DenyOpen, deny}, denied_beyond_wait ? "beyond the wait" : "retried");
  if (denied_beyond_wait) {
    plan->expect = Expect::Denied;
    return;
  }
  if (arrive_ms) {
    SimFault f{Kind::ArriveAfter};
    // Now and then with no --wait: the run looks once, before it is there.
    const bool waits = r.Chance(0.75);
    // Not waited for, the device must still be unplugged when the run first
    // looks. That look comes after the file is read and checked, a time in
    // real milliseconds, which a busy machine stretches; the clock's speed
    // turns it into the simulation's, so the arrival is put that far beyond
    // it at this run's speed, whatever the machine made of the speed.
    f.ms = waits ? arrive_ms : arrive_ms + static_cast<uint32_t>(kFirstLookMarginMs * plan->speed);
    add(f, waits ? "waited for" : "not waited for");
    if (!waits) {
      plan->expect = Expect::NotFound;
      return;
    }
    plan->wait_seconds = std::max(10.0, 20 * arrive_ms / 1000.0 / plan->speed);
  }
  CPlanWalk walk(r, requests, plan->speed, plan);
  plan->expect = walk.Walk(intents, silent, boot_after);
}

}  // namespace halvor::soak
