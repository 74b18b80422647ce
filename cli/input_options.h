#pragma once
#include <string>

#include "hex/input_format.h"

namespace halvor {
class CHexSource;
}

namespace halvor::cli {

// --format and --base as typed (empty when not given).
struct InputArgs {
  std::string format;
  std::string base;
};

// How the file is to be read, from --format and --base: "" when they make
// sense together, else one line saying why not. A raw binary is read only
// with its base address; a base address alone means a raw binary (the
// format is left kAuto then, so that --format bin, which reads any file as
// one, can be told apart).
std::string ResolveInputArgs(const InputArgs& args, InputOptions* input);

// "" when FILE may be read from `fd`, else the usage error to say before
// anything is opened: "-" (standard input) must not be a terminal, where
// the run would only wait for a file nobody types in.
std::string StandardInputProblem(const std::string& path, int fd);

// The format the file was read as, for the lines that name it: "" for an
// Intel HEX file (whose output stays as it always was), else " format=elf".
std::string FormatSuffix(InputFormat format);

// Loads FILE into `source`: standard input for "-", else the file named.
bool LoadFile(CHexSource& source, const std::string& path);

}  // namespace halvor::cli
