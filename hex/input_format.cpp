#include "hex/input_format.h"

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
  return "auto";
}

std::optional<InputFormat> ParseInputFormat(std::string_view name) {
  for (InputFormat f : {InputFormat::kAuto, InputFormat::kIntelHex, InputFormat::kElf,
                        InputFormat::kSrec, InputFormat::kBinary}) {
    if (name == InputFormatName(f)) return f;
  }
  return std::nullopt;
}

InputFormat DetectInputFormat(const char* bytes, size_t size) {
  if (size >= 4 && std::memcmp(bytes,
                               "\x7F"
                               "ELF",
                               4) == 0)
    return InputFormat::kElf;
  size_t at = 0;
  if (size >= 3 && std::memcmp(bytes, "\xEF\xBB\xBF", 3) == 0) at = 3;
  // The first line with anything on it decides.
  while (at < size &&
         (bytes[at] == ' ' || bytes[at] == '\t' || bytes[at] == '\r' || bytes[at] == '\n')) {
    ++at;
  }
  if (at + 1 < size && bytes[at] == 'S' && bytes[at + 1] >= '0' && bytes[at + 1] <= '9') {
    return InputFormat::kSrec;
  }
  return InputFormat::kIntelHex;
}

InputFormat ResolveInputFormat(const InputOptions& options, const char* bytes, size_t size) {
  if (options.format != InputFormat::kAuto) return options.format;
  if (options.base) return InputFormat::kBinary;
  return DetectInputFormat(bytes, size);
}

}  // namespace halvor
