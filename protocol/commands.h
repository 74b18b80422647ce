#pragma once
#include <cstdint>

namespace halvor {

// Bootloader command codes: the first payload byte of a request and of its reply.
inline constexpr uint8_t CMD_VERSION = 1;
inline constexpr uint8_t CMD_ERASE = 2;
inline constexpr uint8_t CMD_PROGRAM = 3;
inline constexpr uint8_t CMD_VERIFY = 4;
inline constexpr uint8_t CMD_START_APP = 5;

// The target's identity.
inline constexpr uint16_t TargetVendorId = 0x7A31;
inline constexpr uint16_t TargetProductId = 0x0005;

// Notifications from the worker to its window.
inline constexpr uint32_t WM_LOADER_RESPONSE = 0x0401;
inline constexpr uint32_t WM_LOADER_NO_RESPONSE = 0x0402;

}  // namespace halvor
