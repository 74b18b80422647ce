#include "cli/input_options.h"

#include <cerrno>
#include <cstdlib>

#include "cli/printable.h"
#include "hex/hex_file_os.h"
#include "hex/hex_source.h"

namespace halvor::cli {

std::string ResolveInputArgs(const InputArgs& args, InputOptions* input) {
  *input = InputOptions{};
  if (!args.format.empty()) {
    const std::optional<InputFormat> format = ParseInputFormat(args.format);
    if (!format) {
      return "--format must be ihex, elf, srec, bin or auto, not '" + Printable(args.format) + "'";
    }
    input->format = *format;
  }
  if (!args.base.empty()) {
    // Hexadecimal with 0x, else decimal: an address is never read as octal.
    const std::string& text = args.base;
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char* digits = text.c_str() + (hex ? 2 : 0);
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(digits, &end, hex ? 16 : 10);
    if (*digits == '\0' || *digits == '-' || *digits == '+' || *digits == ' ' || end == digits ||
        *end != '\0' || errno != 0 || value > 0xFFFFFFFFu) {
      return "--base must be an address from 0 to 0xFFFFFFFF, not '" + Printable(text) + "'";
    }
    input->base = static_cast<uint32_t>(value);
    if (input->format != InputFormat::kAuto && input->format != InputFormat::kBinary) {
      return std::string(
                 "--base is the address of a raw binary's first byte; it does not go with "
                 "--format ") +
             InputFormatName(input->format);
    }
    // A base alone reads the file as a raw binary (ResolveInputFormat), but
    // stays told apart from --format bin: a file that plainly is of another
    // format is refused then (WrongFormatProblem), not programmed as bytes.
  } else if (input->format == InputFormat::kBinary) {
    return "--format bin needs --base ADDRESS, the address of the file's first byte (it is never "
           "guessed)";
  }
  return "";
}

std::string FormatSuffix(InputFormat format) {
  if (format == InputFormat::kIntelHex || format == InputFormat::kAuto) return "";
  return std::string(" format=") + InputFormatName(format);
}

std::string StandardInputProblem(const std::string& path, int fd) {
  file_os::HandleKind kind{};
  if (path != kStandardInputName || !file_os::KindOf(fd, &kind) ||
      kind != file_os::HandleKind::Terminal) {
    return "";
  }
  return "standard input is a terminal; pipe or redirect the file into it";
}

bool LoadFile(CHexSource& source, const std::string& path) {
  return path == kStandardInputName ? source.LoadStandardInput() : source.LoadPath(path);
}

}  // namespace halvor::cli
