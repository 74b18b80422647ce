#pragma once
// Varied Intel HEX files for the soak: what real firmware files look like,
// plus the awkward corners the loader must get through unharmed.
#include <cstdint>
#include <string>

#include "soak/soak_random.h"

namespace halvor::soak {

struct SoakHexFile {
  std::string text;
  uint32_t lines = 0;
  uint32_t data_records = 0;
  uint32_t address_records = 0;  // types 02 and 04
  uint32_t filler_lines = 0;     // blank, comment and bare ':' lines
  uint32_t outside_records = 0;  // data records placed outside the flash window
  bool crlf = false;
  // One line for reports: how the file was made.
  std::string Describe() const;
};

// At least one data record always lands inside the flash window, so every
// file has something to program.
SoakHexFile GenerateHexFile(CSoakRandom& r);

}  // namespace halvor::soak
