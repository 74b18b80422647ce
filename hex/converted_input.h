#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hex/input_format.h"

namespace halvor {

class CHexSnapshot;
class CConvertedInput;
struct HexCheckReport;

struct ConvertedText {
  std::string text;  // Intel HEX, LF line breaks, ending in an end-of-file record
  std::shared_ptr<const CConvertedInput> input;
};

// Converts a whole file of `format` (kElf, kSrec or kBinary; `base` is the
// address of a binary's first byte) into records of at most 16 data bytes,
// each data record after an extended linear address (04) record where the
// upper address bits change: the type-02 records of the Intel rule would
// place data elsewhere in this device, which shifts their value by 8 bits.
// No start address record is written; the device has no use for one.
ConvertedText ConvertInput(InputFormat format, const char* bytes, size_t size,
                           std::optional<uint32_t> base);

// A file of another format, turned into the Intel HEX records the device
// receives, so that it goes through the same check, the same program batches
// and the same verification as a hex file. This remembers where each line
// of that text came from in the file itself, so that a problem is told at
// the file's own place (its line, or a section and offset), and the problems
// the conversion found.
class CConvertedInput {
 public:
  InputFormat Format() const { return format_; }
  // For a raw binary: the format its bytes plainly are in all the same
  // (PlainFormatOf), kAuto when none. A front end that took the file for a
  // binary only because a base address came with it can tell the operator.
  InputFormat PlainFormat() const { return plain_format_; }
  const std::vector<InputProblem>& Problems() const { return problems_; }
  // The file's own line that gave line `text_line` of the text (from 1), for
  // a format with lines; 0 otherwise.
  uint32_t FileLine(uint32_t text_line) const;
  // Where line `text_line` of the text came from: "line 12",
  // "section .data+0x40", "offset 0x1F0" (an address record added before
  // data: the place of that data); empty for the end-of-file record.
  std::string Place(uint32_t text_line) const;
  // What put a record's data at its address, for the operator who wonders
  // why it lies outside the flash.
  std::string AddressOrigin() const;

 private:
  friend class CHexTextWriter;
  friend ConvertedText ConvertInput(InputFormat format, const char* bytes, size_t size,
                                    std::optional<uint32_t> base);

  // What a line of the text is: a data record, or one the conversion added
  // before it or at the end.
  enum class Kind : uint8_t { kData, kAddress, kEnd };
  struct Origin {
    uint32_t source = 0;  // a line of the file, an index into sources_, or 0
    uint32_t offset = 0;  // of the record's first byte in its source
    Kind kind = Kind::kData;
  };

  InputFormat format_ = InputFormat::kIntelHex;
  InputFormat plain_format_ = InputFormat::kAuto;
  std::vector<InputProblem> problems_;
  std::vector<Origin> origins_;       // one per line of the text
  std::vector<std::string> sources_;  // ELF: section names
};

// The file check's part for converted files: the problems the conversion
// found join the report, and every problem and note found in the text is
// told at the file's own place. Nothing for a hex file.
void AddConversionFindings(const CHexSnapshot& snapshot, HexCheckReport* report);

}  // namespace halvor
