#pragma once
#include <string>

namespace halvor {

// The wording of a file's problems, shared by the readers of each format and
// the file check, so that a character or a number reads alike in all of them.

// printf into a string; a problem line is short, longer text is cut.
__attribute__((format(printf, 1, 2))) std::string Printf(const char* format, ...);

// "a space", "'G'", "byte 0x80": a character as a problem line names it.
std::string DescribeCharacter(unsigned char c);

}  // namespace halvor
