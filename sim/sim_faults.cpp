/*
 * Turns simulator fault options into SimFault values and back, going by the kSimFaultKinds table
 * for each kind's name and the value it takes. ParseSimFault first splits off a trailing @K device
 * number and looks up the name. It then reads K, MS or K:MS, whichever the kind's Arg calls for.
 * ParseSimFaults applies it to each option in turn and stops at the first failure. SimFaultText
 * writes a fault back in the same form, and SimFaultSyntax builds the usage text once from the
 * table.
 */
#include "sim/sim_faults.h"

namespace halvor {
namespace {

using Arg = SimFaultKind::Arg;

const SimFaultKind* Find(SimFault::Kind kind) {
  for (const SimFaultKind& k : kSimFaultKinds) {
    if (k.kind == kind) return &k;
  }
  return nullptr;
}

// The value's shape for usage and error texts, e.g. late-reply gives "late-reply=K:MS"; the return
// after the switch only covers an Arg outside the enum.
std::string Form(const SimFaultKind& k) {
  switch (k.arg) {
    case Arg::None:
      return k.name;
    case Arg::Count:
      return std::string(k.name) + "=K";
    case Arg::CountAndMs:
      return std::string(k.name) + "=K:MS";
    case Arg::Ms:
      return std::string(k.name) + "=MS";
  }
  return k.name;
}

// Plain decimal only: no sign, no spaces, no hex, fits in 32 bits.
bool ParseNumber(const std::string& text, uint32_t* out) {
  // Ten digits is the most a 32-bit value can have, and the size check also keeps the 64-bit sum
  // from overflowing: "9999999999" fits in 64 bits and is then turned down by the range check.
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

const char* SimFaultName(SimFault::Kind kind) {
  const SimFaultKind* k = Find(kind);
  return k != nullptr ? k->name : "?";
}

const std::string& SimFaultSyntax() {
  static const std::string syntax = [] {
    std::string s;
    for (const SimFaultKind& k : kSimFaultKinds) s += (s.empty() ? "" : ", ") + Form(k);
    return s + "; any of them @N for the N-th device alone";
  }();
  return syntax;
}

bool ParseSimFault(const std::string& given, SimFault* out, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error != nullptr) *error = why;
    return false;
  };
  // "@K" at the end picks the K-th device; the fault itself comes before it.
  uint32_t device = 0;
  std::string text = given;
  // rfind takes the last '@', so in "silent@x@2" only "2" is the device and "silent@x" is left as
  // the name, which then fails as unknown.
  if (size_t at = given.rfind('@'); at != std::string::npos) {
    if (!ParseNumber(given.substr(at + 1), &device) || device == 0) {
      return fail("simulator fault '" + given + "' must end in @K with K of 1 or more");
    }
    text = given.substr(0, at);
  }
  size_t eq = text.find('=');
  std::string name = text.substr(0, eq);
  const SimFaultKind* found = nullptr;
  for (const SimFaultKind& k : kSimFaultKinds) {
    if (name == k.name) found = &k;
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
  const std::string form = Form(*found);
  if (eq == std::string::npos) return fail("simulator fault '" + name + "' needs a value: " + form);
  std::string value = text.substr(eq + 1);
  if (found->arg == Arg::Ms) {
    if (!ParseNumber(value, &fault.ms))
      return fail("simulator fault '" + text + "' must read " + form);
    *out = fault;
    return true;
  }
  std::string count = value;
  if (found->arg == Arg::CountAndMs) {
    size_t colon = value.find(':');
    // For "late-reply=2:500", value is "2:500": MS is read from after the first colon ("500") and
    // K from before it ("2"); a second colon lands in the MS part and fails there.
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

bool ParseSimFaults(const std::vector<std::string>& texts, std::vector<SimFault>* faults,
                    std::string* error) {
  for (const std::string& text : texts) {
    SimFault fault{};
    std::string why;
    if (!ParseSimFault(text, &fault, &why)) {
      if (error != nullptr) *error = "'" + text + "': " + why;
      return false;
    }
    faults->push_back(fault);
  }
  return true;
}

// Device 0 means every device, so it gets no @ suffix; {LateReply, k 2, ms 500, device 3} reads
// "late-reply=2:500@3".
std::string SimFaultText(const SimFault& fault) {
  const SimFaultKind* k = Find(fault.kind);
  if (k == nullptr) return "?";
  std::string text = k->name;
  switch (k->arg) {
    case Arg::None:
      break;
    case Arg::Count:
      text += '=';
      text += std::to_string(fault.k);
      break;
    case Arg::CountAndMs:
      text += '=';
      text += std::to_string(fault.k);
      text += ':';
      text += std::to_string(fault.ms);
      break;
    case Arg::Ms:
      text += '=';
      text += std::to_string(fault.ms);
      break;
  }
  if (fault.device != 0) {
    text += '@';
    text += std::to_string(fault.device);
  }
  return text;
}

}  // namespace halvor
