#include "sim/sim_request.h"

#include <filesystem>

#include "common/utf8_path.h"
#include "hex/hex_check.h"
#include "hex/hex_source.h"

namespace halvor {
namespace {

// --sim-flash-in: the flash window as --sim-flash-out writes it (exactly its
// size, the first byte at its start), or a firmware file as program reads
// it, laid into an erased window. Either is read the same way, so a file
// that changes meanwhile or has problems is turned down as program would
// turn it down; the window image goes in as a raw binary at the window's
// start. One line saying why not, or "" and the window in *out.
std::string ReadFlashIn(const std::string& path, std::shared_ptr<const std::vector<uint8_t>>* out) {
  std::error_code error;
  const std::filesystem::path name = PathFromUtf8(path);
  const bool window = std::filesystem::is_regular_file(name, error) &&
                      std::filesystem::file_size(name, error) == CSimBackend::kFlashSize && !error;
  CHexSource source;
  source.set_digest(false);
  if (window) source.set_input({InputFormat::kBinary, kImageBase});
  if (!source.LoadPath(path)) {
    return "--sim-flash-in: " + DescribeReadFailure(path, source.LoadError());
  }
  const HexCheckReport check = CheckHex(*source.Snapshot());
  if (!check.Clean()) {
    return "--sim-flash-in " + path + " is neither a flash image (" +
           std::to_string(CSimBackend::kFlashSize) +
           " bytes, as --sim-flash-out writes it) nor a firmware file without problems: " +
           FormatHexProblem(path, check.problems.front());
  }
  source.BuildImage();
  *out = std::make_shared<const std::vector<uint8_t>>(source.FlashImage().Bytes());
  return "";
}

}  // namespace

std::string SimRequest::Resolve(SimOptions* out) const {
  if (!simulate) {
    // The clock's speed is left out: a real device's run has no simulated
    // clock to speed up, and a script may pass it either way.
    if (!faults.empty() || usb_timing || !flash_out.empty() || !bus_time.empty() ||
        !flash_in.empty() || devices != 1) {
      return "--sim-* options need --simulate";
    }
    return "";
  }
  SimOptions options;
  options.usb_timing = usb_timing;
  options.devices = devices;
  std::string why;
  if (!ParseSimFaults(faults, &options.faults, &why)) return "bad --sim-fault " + why;
  if (std::string problem = SimOptionsProblem(options); !problem.empty()) return problem;
  // Read last: a mistake in the other options is said without waiting for it.
  if (!flash_in.empty()) {
    if (std::string problem = ReadFlashIn(flash_in, &options.flash); !problem.empty()) {
      return problem;
    }
  }
  *out = options;
  return "";
}

}  // namespace halvor
