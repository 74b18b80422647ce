#pragma once
#include <cstdint>

namespace halvor {

// Bootloader command codes: the first payload byte of a request and of its reply.
inline constexpr uint8_t CMD_VERSION = 1;
inline constexpr uint8_t CMD_ERASE = 2;
inline constexpr uint8_t CMD_PROGRAM = 3;
inline constexpr uint8_t CMD_VERIFY = 4;
inline constexpr uint8_t CMD_START_APP = 5;

// The commands the device answers: 1 to 4. It leaves its bootloader on the
// start command and never answers it, so silence after it is no failure and
// is not reported.
constexpr bool IsAnsweredCommand(uint32_t code) {
  return code >= CMD_VERSION && code <= CMD_VERIFY;
}

// "version", "erase", "program", "verify", "start": how a trace names a
// command; null for a code the device does not know.
constexpr const char* CommandName(uint32_t code) {
  switch (code) {
    case CMD_VERSION:
      return "version";
    case CMD_ERASE:
      return "erase";
    case CMD_PROGRAM:
      return "program";
    case CMD_VERIFY:
      return "verify";
    case CMD_START_APP:
      return "start";
    default:
      return nullptr;
  }
}

// How many times a request is sent, and how far apart, when no reply comes.
struct Retry {
  uint16_t attempts;
  uint16_t intervalMs;
};

// The schedule of each request a session makes. The version request polls
// while the operator resets the device into its bootloader; erasing and the
// device's checksum over the range take long; a program batch is short.
// Each further batch goes out on the schedule of the batch before it.
inline constexpr Retry kRetryVersion{30, 200};
inline constexpr Retry kRetryErase{3, 5000};
inline constexpr Retry kRetryBatch{3, 500};
inline constexpr Retry kRetryVerify{3, 5000};
// The start command is asked for with two attempts 30 ms apart, as it always
// has been, but the builder sends it once whatever it is asked (kRetryStart):
// the device leaves its bootloader on it and never answers.
inline constexpr Retry kRetryStartAsked{2, 30};
inline constexpr Retry kRetryStart{1, 10};

// The target's identity.
inline constexpr uint16_t TargetVendorId = 0x7A31;
inline constexpr uint16_t TargetProductId = 0x0005;

// Notifications from the worker to its window.
inline constexpr uint32_t WM_LOADER_RESPONSE = 0x0401;
inline constexpr uint32_t WM_LOADER_NO_RESPONSE = 0x0402;

}  // namespace halvor
