#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "hex/input_format.h"

namespace halvor {

// The data of a Motorola S-record file, checked as strictly as Intel HEX is:
// every record's digits, byte count, checksum and type (S0 header, S1/S2/S3
// data with 16/24/32-bit addresses, S5/S6 count of the data records before
// it, S7/S8/S9 termination), nothing after the termination record, and one
// at the end. Each problem carries the file's own line.
//
// Lines end in LF or CR LF; blanks after the last digit and blank lines
// belong to no record, and a UTF-8 byte-order mark at the start is passed
// over. A data record with a problem of its own gives no data: its bytes are
// in doubt.
struct SrecData {
  uint32_t line = 0;     // the file's own line, from 1
  uint32_t address = 0;  // of the first byte
  uint32_t offset = 0;   // of its bytes in SrecContents::bytes
  uint16_t size = 0;
};

struct SrecContents {
  std::vector<SrecData> records;       // data records, in file order
  std::vector<uint8_t> bytes;          // their data, one after another
  std::vector<InputProblem> problems;  // in line order
};

SrecContents ReadSrec(const char* text, size_t size);

}  // namespace halvor
