#pragma once
#include <string>

#include "hex/input_format.h"

namespace halvor::cli {

// --format and --base as typed (empty when not given).
struct InputArgs {
  std::string format;
  std::string base;
};

// How the file is to be read, from --format and --base: "" when they make
// sense together, else one line saying why not. A raw binary is read only
// with its base address; a base address alone means a raw binary.
std::string ResolveInputArgs(const InputArgs& args, InputOptions* input);

// The format the file was read as, for the lines that name it: "" for an
// Intel HEX file (whose output stays as it always was), else " format=elf".
std::string FormatSuffix(InputFormat format);

}  // namespace halvor::cli
