#pragma once
#include <cstdint>

namespace halvor {

// A device-change notice as the front ends hand it to the session: an event,
// the type of device it concerns and that device's path. The values are the
// platform's own; udev's "remove" and the simulated device's leaving both
// arrive as kDeviceRemoveComplete for a kDeviceTypeInterface.
inline constexpr uint32_t kDeviceArrival = 0x8000;
inline constexpr uint32_t kDeviceQueryRemove = 0x8001;
inline constexpr uint32_t kDeviceQueryRemoveFailed = 0x8002;
inline constexpr uint32_t kDeviceRemovePending = 0x8003;
inline constexpr uint32_t kDeviceRemoveComplete = 0x8004;
inline constexpr uint32_t kDeviceSpecificEvent = 0x8005;

inline constexpr uint32_t kDeviceTypeInterface = 5;

// The events that tell of a device leaving: everything from query-remove to
// the device-specific event; arrival is not among them.
inline bool IsRemovalEvent(uint32_t event) {
  return event >= kDeviceQueryRemove && event <= kDeviceSpecificEvent;
}

}  // namespace halvor
