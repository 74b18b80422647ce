#pragma once
#include <string>

#include "cli/json_line.h"
#include "hex/expected_sha256.h"
#include "hex/hex_snapshot.h"

namespace halvor::cli {

struct RunPlan;
struct BoardOutcome;

// --expect-sha256: "" when nothing is pinned or the snapshot is the pinned
// firmware, else the line that turns it down, with both hashes. Every
// command that reads a firmware file asks before it looks at the content.
std::string PinnedFirmwareProblem(const std::string& expected, const std::string& path,
                                  const CHexSnapshot& snapshot);

// What the audit record and the JSON result tell of the pin: the hash the
// run was held to (null when none) and why a refused run was refused (null
// unless it was).
void AddPinFacts(Json& record, const RunPlan& plan, const BoardOutcome& outcome);

}  // namespace halvor::cli
