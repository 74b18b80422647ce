#include "common/shell_quote.h"

namespace halvor {

std::string ShellQuoted(std::string_view word) {
  const auto plain = [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c >= 0x80 ||
           std::string_view("_@%+=:,./-").find(static_cast<char>(c)) != std::string_view::npos;
  };
  bool quote = word.empty();
  for (char c : word) quote = quote || !plain(static_cast<unsigned char>(c));
  if (!quote) return std::string(word);
  // A ' ends the quotes, goes in double quotes and opens them again: no
  // backslash, which a line printed for a person writes as two.
  std::string quoted = "'";
  for (char c : word) {
    if (c == '\'') {
      quoted += "'\"'\"'";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

std::string CommandPromptQuoted(std::string_view word) {
  // What cmd.exe or PowerShell would split a word at, or read as one of
  // their own signs.
  constexpr std::string_view kSpecial = " \t&|<>^(),;=!'`$@{}[]#%";
  bool quote = word.empty();
  for (char c : word) quote = quote || kSpecial.find(c) != std::string_view::npos;
  if (!quote) return std::string(word);
  return "\"" + std::string(word) + "\"";
}

}  // namespace halvor
