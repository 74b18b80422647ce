#include <cstdlib>

#include "sim/sim_backend.h"

namespace halvor {
namespace {

enum class Arg { None, Count, CountAndMs };

struct FaultName {
  const char* name;
  SimFault::Kind kind;
  Arg arg;
};

constexpr FaultName kNames[] = {
    {"drop-reply", SimFault::Kind::DropReply, Arg::Count},
    {"corrupt-reply", SimFault::Kind::CorruptReply, Arg::Count},
    {"late-reply", SimFault::Kind::LateReply, Arg::CountAndMs},
    {"split-replies", SimFault::Kind::SplitReplies, Arg::None},
    {"silent", SimFault::Kind::Silent, Arg::None},
    {"vanish-after", SimFault::Kind::VanishAfter, Arg::Count},
    {"boot-after", SimFault::Kind::BootAfter, Arg::Count},
    {"corrupt-write", SimFault::Kind::CorruptWrite, Arg::Count},
    {"garbage", SimFault::Kind::Garbage, Arg::None},
    {"deny-open", SimFault::Kind::DenyOpen, Arg::Count},
};

// Plain decimal only: no sign, no spaces, no hex, fits in 32 bits.
bool ParseNumber(const std::string& text, uint32_t* out) {
  if (text.empty() || text.size() > 10) return false;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  if (value > 0xFFFFFFFFu) return false;
  *out = static_cast<uint32_t>(value);
  return true;
}

}  // namespace

const char* SimFaultSyntax() {
  return "drop-reply=K, corrupt-reply=K, late-reply=K:MS, split-replies, silent, vanish-after=K, "
         "boot-after=K, corrupt-write=K, garbage, deny-open=K; any of them @N for the N-th device "
         "alone";
}

bool ParseSimFault(const std::string& given, SimFault* out, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error != nullptr) *error = why;
    return false;
  };
  // "@K" at the end picks the K-th device; the fault itself comes before it.
  uint32_t device = 0;
  std::string text = given;
  if (size_t at = given.rfind('@'); at != std::string::npos) {
    if (!ParseNumber(given.substr(at + 1), &device) || device == 0) {
      return fail("simulator fault '" + given + "' must end in @K with K of 1 or more");
    }
    text = given.substr(0, at);
  }
  size_t eq = text.find('=');
  std::string name = text.substr(0, eq);
  const FaultName* found = nullptr;
  for (const FaultName& n : kNames) {
    if (name == n.name) found = &n;
  }
  if (found == nullptr) {
    return fail("unknown simulator fault '" + name + "' (known: " + SimFaultSyntax() + ")");
  }
  SimFault fault{found->kind};
  fault.device = device;
  if (found->arg == Arg::None) {
    if (eq != std::string::npos) return fail("simulator fault '" + name + "' takes no value");
    *out = fault;
    return true;
  }
  const std::string form = name + (found->arg == Arg::Count ? "=K" : "=K:MS");
  if (eq == std::string::npos) return fail("simulator fault '" + name + "' needs a value: " + form);
  std::string value = text.substr(eq + 1);
  std::string count = value;
  if (found->arg == Arg::CountAndMs) {
    size_t colon = value.find(':');
    if (colon == std::string::npos || !ParseNumber(value.substr(colon + 1), &fault.ms)) {
      return fail("simulator fault '" + text + "' must read " + form);
    }
    count = value.substr(0, colon);
  }
  // Counting starts at 1, so 0 would never apply and is surely a mistake.
  if (!ParseNumber(count, &fault.k) || fault.k == 0) {
    return fail("simulator fault '" + text + "' must read " + form + " with K of 1 or more");
  }
  *out = fault;
  return true;
}

std::string SimFaultText(const SimFault& fault) {
  std::string text = "?";
  for (const FaultName& n : kNames) {
    if (n.kind != fault.kind) continue;
    switch (n.arg) {
      case Arg::None:
        text = n.name;
        break;
      case Arg::Count:
        text = std::string(n.name) + "=" + std::to_string(fault.k);
        break;
      case Arg::CountAndMs:
        text = std::string(n.name) + "=" + std::to_string(fault.k) + ":" + std::to_string(fault.ms);
        break;
    }
  }
  if (fault.device != 0) text += "@" + std::to_string(fault.device);
  return text;
}

std::string SimOptionsProblem(const SimOptions& options) {
  const int most = CSimBackend::kMaxDevices;
  if (options.devices < 1 || options.devices > most) {
    return "the simulated device count must be 1 to " + std::to_string(most) + ", not " +
           std::to_string(options.devices);
  }
  for (const SimFault& f : options.faults) {
    if (f.device > static_cast<uint32_t>(options.devices)) {
      return "simulator fault '" + SimFaultText(f) + "' is meant for device " +
             std::to_string(f.device) + ", but there " +
             (options.devices == 1 ? "is 1" : "are " + std::to_string(options.devices));
    }
  }
  return "";
}

}  // namespace halvor
