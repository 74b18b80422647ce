#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace halvor {

// The kinds of file the firmware may come in. Intel HEX is read as text, the
// way the device's records are written; the others are converted into such
// records first (converted_input.h).
enum class InputFormat : uint8_t {
  kAuto,      // decided by the file's content
  kIntelHex,  // "ihex"
  kElf,       // "elf": an executable as the linker leaves it
  kSrec,      // "srec": Motorola S-records
  kBinary,    // "bin": raw bytes, placed from a base address given with them
};

// What is wrong with a file of another format, found while converting it,
// by the rule of the file check it answers to.
enum class InputRule : uint8_t {
  kNotARecord,   // a line that is no record
  kDigits,       // a character that is no hexadecimal digit, or an odd number of digits
  kByteCount,    // a byte count that differs from the bytes on the line
  kChecksum,     // a wrong record checksum
  kRecordType,   // an unknown record type, or a record of the wrong length for its type
  kAfterEnd,     // a record after the termination record
  kNoEnd,        // no termination record
  kRecordCount,  // a count record that differs from the records before it
  kAddress,      // data beyond the 32-bit addresses the device's records carry
  kStructure,    // a file whose structure does not hold together (tables, offsets, sizes)
};

struct InputProblem {
  uint32_t line = 0;  // the file's own line, from 1; 0 for a file without lines
  std::string where;  // for a file without lines: "ELF header", "section .text", ...
  InputRule rule = InputRule::kStructure;
  std::string text;
};

// How a file is to be read: its format, when not decided by its content, and
// for a raw binary the address of its first byte (never guessed).
struct InputOptions {
  InputFormat format = InputFormat::kAuto;
  std::optional<uint32_t> base;
};

// "ihex", "elf", "srec", "bin" ("auto" for kAuto): the names the command line
// takes and the reports print.
const char* InputFormatName(InputFormat format);
std::optional<InputFormat> ParseInputFormat(std::string_view name);

// The format a file's bytes are in: ELF when they start with ELF's magic
// number, S-records when the first line that is not blank (after a UTF-8
// byte-order mark) opens with S0 to S9, Intel HEX otherwise. Never raw
// binary: bytes that are no text are read as Intel HEX and refused by its
// check, as a file of no known kind should be.
InputFormat DetectInputFormat(const char* bytes, size_t size);

// The format a file's bytes plainly are in, for a file about to be taken for
// a raw binary: ELF by its magic number, Intel HEX or S-records when the
// first line that is not blank (after a UTF-8 byte-order mark) is a whole
// record of that kind (':' or S0 to S9, then hexadecimal digits alone);
// kAuto when they read as none of these.
InputFormat PlainFormatOf(const char* bytes, size_t size);

// The format that `options` and the bytes together decide: a format given
// wins; a base address alone means a raw binary.
InputFormat ResolveInputFormat(const InputOptions& options, const char* bytes, size_t size);

}  // namespace halvor
