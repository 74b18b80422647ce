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

}  // namespace halvor::cli
