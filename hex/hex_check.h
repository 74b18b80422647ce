#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "hex/hex_snapshot.h"
#include "hex/hex_source.h"

namespace halvor {

// What is wrong with a hex file, by the rule it breaks. The numbers stay as
// they are (tests and front ends may keep them); kBootFlash is a note, not a
// problem.
enum class HexRule : uint8_t {
  kNotARecord = 1,     // a line that is not blank and does not start with ':'
  kDigits = 2,         // a character that is no hexadecimal digit, or an odd number of digits
  kByteCount = 3,      // the byte count differs from the data bytes on the line
  kChecksum = 4,       // the record's checksum is wrong
  kRecordType = 5,     // a type above 05, or a type 01-05 record of the wrong length
  kAfterEnd = 6,       // a record after the first end-of-file record
  kNoEnd = 7,          // no end-of-file record
  kCtrlZ = 8,          // text after a Ctrl-Z, which ends the file for the reader
  kLineTooLong = 9,    // a line the reader would cut
  kOutsideFlash = 10,  // data outside the program flash (and below the boot flash)
  kOverlap = 11,       // two records give different bytes for one address
  kBootFlash = 12,     // note: data for the boot flash, which the bootloader does not write
  // Nothing for the program flash: no data record, or none that places a
  // byte inside it. Program turns such a file down whatever else it holds
  // (and even when forced: a device is not erased for nothing).
  kNothingForFlash = 13,
  // Rules of the other input formats (converted_input.h).
  kRecordCount = 20,    // an S-record count record differs from the data records before it
  kFileStructure = 21,  // an ELF file's tables, offsets or sizes do not hold together; a raw
                        // binary without its base address
};

struct HexProblem {
  uint32_t line = 0;  // the file's own line, from 1; 0 in a file without lines
  HexRule rule = HexRule::kNotARecord;
  std::string text;        // what is wrong, for the operator
  std::string where = {};  // the place in a file without lines: "section .text+0x20", ...
};

// The first this many problems of a file are kept in its report; the rest
// are counted (and handed one by one to whoever asks for every one).
inline constexpr size_t kHexProblemsKept = 1000;

struct HexCheckReport {
  std::vector<HexProblem> problems;  // the first kHexProblemsKept problems, in line order
  size_t problem_count = 0;          // every problem
  std::vector<HexProblem> notes;     // worth telling, but no reason to refuse the file
  uint32_t records = 0;              // ':' lines
  uint64_t data_bytes = 0;           // bytes carried by data records
  ImageResult image;                 // what BuildImage gives: the verified range and checksum
  std::string sha256;                // of the file's bytes, lower-case hex
  HexSummary summary;                // what Program reads before it sends anything

  bool Clean() const { return problem_count == 0; }
};

// The front ends list this many problems, then how many more there are.
inline constexpr size_t kHexProblemsShown = 10;

// Checks every line of a snapshot. Reads nothing but the snapshot, so the
// same snapshot then programs exactly what was checked. `each`, when given,
// gets every problem, in line order, as it is found.
using HexProblemSink = std::function<void(const HexProblem&)>;
HexCheckReport CheckHex(const CHexSnapshot& snapshot, const HexProblemSink& each = {});

// "fw.hex:212: checksum is 0x3C, the record's bytes give 0x4D"; a note reads
// "fw.hex:3: note: ..."; in a file without lines "fw.elf: section .data+0x10: ...".
std::string FormatHexProblem(const std::string& file, const HexProblem& problem);
// "records=N data=BYTES start=0x9D000000 length=16 checksum=0x1A2B sha256=HEX"
std::string FormatHexSummary(const HexCheckReport& report);

}  // namespace halvor
