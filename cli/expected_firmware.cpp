/*
 * Checks a read file's SHA-256 against the --expect-sha256 pin, and writes the pin's facts into a
 * JSON record, where null stands for no pin and for no refusal reason.
 */
#include "cli/expected_firmware.h"

#include "cli/device_run.h"

namespace halvor::cli {

std::string PinnedFirmwareProblem(const std::string& expected, const std::string& path,
                                  const CHexSnapshot& snapshot) {
  // An empty pin passes every file without hashing it.
  if (expected.empty()) return "";
  const std::string actual = snapshot.Sha256Hex();
  if (actual == expected) return "";
  return Sha256MismatchText(path, actual, expected) + " (--expect-sha256)";
}

void AddPinFacts(Json& record, const RunPlan& plan, const BoardOutcome& outcome) {
  record["expected_sha256"] = plan.expected_sha256.empty() ? Json() : Json(plan.expected_sha256);
  record["reason"] = outcome.reason.empty() ? Json() : Json(outcome.reason);
}

}  // namespace halvor::cli
