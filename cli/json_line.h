#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "link/hid_backend.h"

namespace halvor::cli {

// Keys stay in the order they were set, so "event" comes first on every line.
using Json = nlohmann::ordered_json;

// {"path": ..., "port": ..., "serial": ...}: the interface as `list` shows it.
Json DeviceJson(const HidDeviceInfo& device);

// One JSON text without a line break. Bytes that are not UTF-8 (a path may
// hold any) become U+FFFD instead of failing the line.
std::string JsonLine(const Json& value);

// "0x9D000000" and "0x1A2B": addresses and checksums as the text forms print
// them, so a JSON field compares equal to what `image` and `check` show.
std::string Hex32(uint32_t value);
std::string Hex16(uint16_t value);

}  // namespace halvor::cli
