#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace halvor {

// A misbehaviour the simulated device can be asked for. Frames are counted
// from 1 over the device's whole life (across restarts); only frames that
// arrive whole with a good CRC count. With several devices, a fault applies
// to every one of them unless `device` names one.
struct SimFault {
  enum class Kind {
    DropReply,     // k: no reply to the k-th frame
    CorruptReply,  // k: the reply to the k-th frame carries a wrong CRC
    LateReply,     // k, ms: the reply to the k-th frame comes ms later
    SplitReplies,  // every reply is spread over two input reports
    Silent,        // no replies at all (commands still take effect)
    VanishAfter,   // k: the device leaves on the k-th frame and never comes back
    BootAfter,     // k: the first k version requests go unanswered
    CorruptWrite,  // k: one byte of the k-th program frame is stored wrongly
    Garbage,       // unasked input reports of random bytes now and then
    DenyOpen,      // k: the first k opens fail with a permission error
    ArriveAfter,   // ms: plugged in ms after the simulation starts (absent until then)
  } kind;
  uint32_t k = 0;
  uint32_t ms = 0;
  uint32_t device = 0;  // 0: every device; else the device-th in list order, from 1
};

// Every kind of fault, once: its name where options spell it ("drop-reply=3")
// and the value it takes. The simulator, the command line and the soak all
// go by this table.
struct SimFaultKind {
  enum class Arg { None, Count, CountAndMs, Ms };
  const char* name;
  SimFault::Kind kind;
  Arg arg;
};
inline constexpr SimFaultKind kSimFaultKinds[] = {
    {"drop-reply", SimFault::Kind::DropReply, SimFaultKind::Arg::Count},
    {"corrupt-reply", SimFault::Kind::CorruptReply, SimFaultKind::Arg::Count},
    {"late-reply", SimFault::Kind::LateReply, SimFaultKind::Arg::CountAndMs},
    {"split-replies", SimFault::Kind::SplitReplies, SimFaultKind::Arg::None},
    {"silent", SimFault::Kind::Silent, SimFaultKind::Arg::None},
    {"vanish-after", SimFault::Kind::VanishAfter, SimFaultKind::Arg::Count},
    {"boot-after", SimFault::Kind::BootAfter, SimFaultKind::Arg::Count},
    {"corrupt-write", SimFault::Kind::CorruptWrite, SimFaultKind::Arg::Count},
    {"garbage", SimFault::Kind::Garbage, SimFaultKind::Arg::None},
    {"deny-open", SimFault::Kind::DenyOpen, SimFaultKind::Arg::Count},
    {"arrive-after", SimFault::Kind::ArriveAfter, SimFaultKind::Arg::Ms},
};

// The name of a kind, as in the table.
const char* SimFaultName(SimFault::Kind kind);

// Reads "drop-reply=3", "late-reply=2:500", "split-replies", "silent",
// "garbage", "deny-open=2", "arrive-after=1500" and the like, each optionally followed by "@K"
// for the K-th device alone ("silent@2"). On failure returns false and sets
// *error to one line saying what is wrong.
bool ParseSimFault(const std::string& text, SimFault* out, std::string* error);
// Reads each of `texts` into `faults`, in order. On the first that fails,
// returns false and sets *error to "'TEXT': why".
bool ParseSimFaults(const std::vector<std::string>& texts, std::vector<SimFault>* faults,
                    std::string* error);
// The fault written back in the form ParseSimFault reads.
std::string SimFaultText(const SimFault& fault);
// The accepted forms, for usage texts.
const std::string& SimFaultSyntax();

}  // namespace halvor
