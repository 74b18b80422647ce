#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "hex/record_rules.h"
#include "sim/sim_backend.h"
#include "sim/sim_flash.h"
#include "sim/sim_receiver.h"

namespace halvor {

// What the device does about one whole frame.
struct SimReply {
  enum class Leave { No, Restart, Vanish };
  bool send = false;
  std::vector<uint8_t> payload;  // code and data; the CRC is added when it is framed
  bool corrupt = false;          // frame it with a wrong CRC
  bool split = false;            // spread it over two input reports
  uint32_t delay_ms = 0;         // from the frame's arrival until the reply is ready
  uint32_t work_ms = 0;          // of that delay, the modelled erase or write time
  Leave leave = Leave::No;
};

// The bootloader's own logic, without time or USB: takes the data of output
// reports, answers whole frames and keeps the flash. Not thread-safe; the
// bus serialises access to it.
class CSimDevice {
 public:
  // Work times, used only when USB timing is modelled. Erasing the whole
  // 5 MiB window is taken as one bulk erase of a few hundred milliseconds;
  // writing costs about 20 us per 32-bit word.
  static constexpr uint32_t kEraseMs = 400;
  static constexpr uint32_t kWriteNsPerByte = 5000;

  explicit CSimDevice(const SimOptions& options);

  // Feeds one output report's frame data and appends a SimReply for every
  // whole frame that is answered or makes the device leave. Bytes after a
  // frame that makes the device leave are not looked at.
  void Receive(const uint8_t* data, size_t count, std::vector<SimReply>* out);
  // Back in the bootloader after leaving: flash kept, everything else fresh.
  void Restart();

  const CSimFlash& flash() const { return flash_; }
  SimStats& stats() { return stats_; }
  const SimStats& stats() const { return stats_; }

 private:
  SimReply Handle(const uint8_t* payload, size_t count);
  void Program(const uint8_t* data, size_t count, uint32_t* stored);
  bool FaultOn(SimFault::Kind kind, uint32_t k) const;
  const SimFault* FaultAt(SimFault::Kind kind, uint32_t k) const;
  bool HasFault(SimFault::Kind kind) const;

  SimOptions options_;
  CSimFrameReceiver receiver_;
  CSimFlash flash_;
  CRecordAddressing addressing_;
  SimStats stats_;
  uint32_t frame_number_ = 0;
  uint32_t version_requests_ = 0;
  uint32_t program_frames_ = 0;
  bool corrupt_next_store_ = false;
};

}  // namespace halvor
