#pragma once
#include <string>
#include <string_view>

namespace halvor::cli {

// `text` with every control character written as an escape ("\n", "\t",
// "\r", "\x1B", and C1 controls as "\xC2\x9B"), and a backslash as "\\",
// so that a path holding a line break or a terminal escape cannot split a
// line, forge one or move the cursor. Other bytes, UTF-8 included, stay.
// Where a backslash separates a path's folders (Windows, whose file names
// hold no control character) it stays as it is.
std::string Printable(std::string_view text);

// A path as a hint that names a command prints it, so that the command can
// be pasted back as printed: quoted as this platform's shell wants it when
// it holds a blank or a character the shell takes apart
// ("halvor-cli check 'fw v2.hex'", on Windows "C:\Firmware Ø\bad.hex" in
// double quotes), as it stands otherwise.
std::string PastablePath(std::string_view path);

}  // namespace halvor::cli
