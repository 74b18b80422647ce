#pragma once
// A path or word as it must be typed to reach a program whole, for a hint
// that names a command to run ("halvor-cli check 'fw v2.hex' lists them"):
// pasted as printed, it must not come apart at a space or be taken apart by
// the shell.
#include <string>
#include <string_view>

namespace halvor {

// For a POSIX shell: `word` as it stands when every character is one that
// no shell takes apart (letters, digits, UTF-8 beyond ASCII and _@%+=:,./-),
// else in single quotes, each ' in it written '"'"'.
std::string ShellQuoted(std::string_view word);

// For the Windows command prompt and PowerShell: `word` as it stands when it
// holds no blank and no character either of them takes apart, else in
// double quotes (a Windows path holds no '"').
std::string CommandPromptQuoted(std::string_view word);

}  // namespace halvor
