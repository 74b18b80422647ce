/*
 * Names the input formats and tells a file's format from its first bytes. DetectInputFormat and
 * PlainFormatOf share the ELF magic test and FirstText, which skips a UTF-8 byte-order mark and
 * blank characters. PlainFormatOf also demands that the first text line be a whole record of the
 * shortest kind. ResolveInputFormat lets the options decide first and only falls back to
 * detection.
 */
#include "hex/input_format.h"

#include <cctype>
#include <cstring>

namespace halvor {

const char* InputFormatName(InputFormat format) {
  switch (format) {
    case InputFormat::kAuto:
      return "auto";
    case InputFormat::kIntelHex:
      return "ihex";
    case InputFormat::kElf:
      return "elf";
    case InputFormat::kSrec:
      return "srec";
    case InputFormat::kBinary:
      return "bin";
  }
  // Reached only for a value outside the enumerators, which then reads as auto.
  return "auto";
}

std::optional<InputFormat> ParseInputFormat(std::string_view name) {
  // Matching through InputFormatName keeps the names parsed and printed the same; any other name,
  // including one that differs only in case, gives nullopt.
  for (InputFormat f : {InputFormat::kAuto, InputFormat::kIntelHex, InputFormat::kElf,
                        InputFormat::kSrec, InputFormat::kBinary}) {
    if (name == InputFormatName(f)) return f;
  }
  return std::nullopt;
}

namespace {

bool IsElf(const char* bytes, size_t size) {
  return size >= 4 && std::memcmp(bytes,
                                  "\x7F"
                                  "ELF",
                                  4) == 0;
}

// Where the first line with anything on it starts: past a UTF-8 byte-order
// mark and blank lines.
size_t FirstText(const char* bytes, size_t size) {
  size_t at = 0;
  if (size >= 3 && std::memcmp(bytes, "\xEF\xBB\xBF", 3) == 0) at = 3;
  while (at < size &&
         (bytes[at] == ' ' || bytes[at] == '\t' || bytes[at] == '\r' || bytes[at] == '\n')) {
    ++at;
  }
  return at;
}

bool OpensSrec(const char* bytes, size_t size, size_t at) {
  // Needs two bytes at `at`, so an 'S' alone at the end of the file is not taken for S-records.
  return at + 1 < size && bytes[at] == 'S' && bytes[at + 1] >= '0' && bytes[at + 1] <= '9';
}

}  // namespace

InputFormat DetectInputFormat(const char* bytes, size_t size) {
  if (IsElf(bytes, size)) return InputFormat::kElf;
  // The first line with anything on it decides.
  return OpensSrec(bytes, size, FirstText(bytes, size)) ? InputFormat::kSrec
                                                        : InputFormat::kIntelHex;
}

InputFormat PlainFormatOf(const char* bytes, size_t size) {
  if (IsElf(bytes, size)) return InputFormat::kElf;
  const size_t at = FirstText(bytes, size);
  InputFormat format = InputFormat::kAuto;
  size_t digits_from = 0;
  if (at < size && bytes[at] == ':') {
    format = InputFormat::kIntelHex;
    digits_from = at + 1;
  } else if (OpensSrec(bytes, size, at)) {
    format = InputFormat::kSrec;
    digits_from = at + 2;
  } else {
    return InputFormat::kAuto;
  }
  // Example: ":00000001FF" has ten digits after ':' and then ends the file, so it is Intel HEX;
  // "S1" followed by six digits is too short and gives kAuto.
  size_t end = digits_from;
  while (end < size && std::isxdigit(static_cast<unsigned char>(bytes[end]))) ++end;
  // The shortest record of either kind: count, address and checksum (Intel
  // HEX: 10 digits with the type; S-records: 8 with a 16-bit address), to
  // the end of its line.
  const size_t shortest = format == InputFormat::kIntelHex ? 10 : 8;
  // A digit run that stops at anything else, such as 'G' or ':', makes the line no whole record.
  const bool line_ends = end == size || bytes[end] == '\r' || bytes[end] == '\n' ||
                         bytes[end] == ' ' || bytes[end] == '\t';
  return end - digits_from >= shortest && line_ends ? format : InputFormat::kAuto;
}

InputFormat ResolveInputFormat(const InputOptions& options, const char* bytes, size_t size) {
  if (options.format != InputFormat::kAuto) return options.format;
  // Checked after the explicit format, so a base given together with a format keeps that format.
  if (options.base) return InputFormat::kBinary;
  return DetectInputFormat(bytes, size);
}

}  // namespace halvor
