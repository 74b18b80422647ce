#pragma once
// The program keeps its text in UTF-8 and hands Windows UTF-16, so that file
// names and lines in any script show as they are, whatever the system's ANSI
// code page.
#include <string>
#include <vector>

namespace halvor::win {

std::wstring Wide(const std::string& utf8);
std::string Utf8(const std::wstring& wide);
std::string Utf8(const wchar_t* wide);

// The program's arguments after its name, in UTF-8, as Windows splits its
// wide command line.
std::vector<std::string> Utf8Arguments();

}  // namespace halvor::win
