/*
 * Turns device records and JSON values into the one-line text of the --json stream, and prints
 * addresses and checksums as fixed-width uppercase hex after "0x" (0x1A2B as a Hex32 is
 * "0x00001A2B").
 */
#include "cli/json_line.h"

#include <cstdio>

namespace halvor::cli {

Json DeviceJson(const HidDeviceInfo& device) {
  Json j;
  j["path"] = device.path;
  j["port"] = device.port;
  j["serial"] = device.serial;
  return j;
}

std::string JsonLine(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string Hex32(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

std::string Hex16(uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", value);
  return text;
}

}  // namespace halvor::cli
