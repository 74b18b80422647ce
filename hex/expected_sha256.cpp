#include "hex/expected_sha256.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <vector>

#include "common/utf8_path.h"

namespace halvor {
namespace {

constexpr size_t kDigits = 64;
// A checksum file is a few lines; anything larger is not one, and is not
// read whole into memory on the way to saying so.
constexpr std::streamsize kMaxChecksumFile = 1 << 20;

// The name without its folders, either separator (a checksum file made on
// Windows names its files with backslashes).
std::string BaseName(std::string_view path) {
  const size_t slash = path.find_last_of("/\\");
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// sha256sum writes a name holding a backslash or a line break escaped, and
// marks such a line with a backslash before the hash.
std::string Unescaped(std::string_view name) {
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '\\' && i + 1 < name.size()) {
      ++i;
      out += name[i] == 'n' ? '\n' : name[i] == 'r' ? '\r' : name[i];
    } else {
      out += name[i];
    }
  }
  return out;
}

struct Entry {
  std::string hash;
  std::string name;  // "" for a bare hash
};

// One line of a checksum file: its hash and name, or none when it is not
// such a line.
std::optional<Entry> ParseLine(std::string_view line) {
  // The --tag form: SHA256 (NAME) = HEX
  constexpr std::string_view kTag = "SHA256 (";
  if (line.substr(0, kTag.size()) == kTag) {
    const size_t close = line.rfind(") = ");
    if (close == std::string_view::npos || close < kTag.size()) return std::nullopt;
    std::optional<std::string> hash = ParseSha256Hex(line.substr(close + 4));
    if (!hash) return std::nullopt;
    return Entry{*hash, std::string(line.substr(kTag.size(), close - kTag.size()))};
  }
  const bool escaped = !line.empty() && line.front() == '\\';
  if (escaped) line.remove_prefix(1);
  std::optional<std::string> hash = ParseSha256Hex(line.substr(0, kDigits));
  if (!hash) return std::nullopt;
  std::string_view rest = line.substr(kDigits);
  if (rest.empty()) return Entry{*hash, ""};
  // "HEX  NAME" (text mode) or "HEX *NAME" (binary mode).
  if (rest.size() < 2 || rest[0] != ' ' || (rest[1] != ' ' && rest[1] != '*')) {
    return std::nullopt;
  }
  rest.remove_prefix(2);
  return Entry{*hash, escaped ? Unescaped(rest) : std::string(rest)};
}

std::string FromFile(const std::string& file, const std::string& firmware, std::string* hash) {
  const std::string said = "--expect-sha256 @" + file;
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(PathFromUtf8(file), error);
  if (!std::filesystem::exists(status)) return "cannot read " + said + ": no such file";
  if (std::filesystem::is_directory(status)) return "cannot read " + said + ": it is a folder";
  // A pipe or a device would wait, or never end.
  if (!std::filesystem::is_regular_file(status)) {
    return "cannot read " + said + ": it is not a plain file";
  }
  std::ifstream in(PathFromUtf8(file), std::ios::binary);
  if (!in) return "cannot read " + said + ": it may not be opened";
  std::string text(static_cast<size_t>(kMaxChecksumFile) + 1, '\0');
  in.read(text.data(), kMaxChecksumFile + 1);
  text.resize(static_cast<size_t>(in.gcount()));
  if (in.bad()) return "cannot read " + said;
  if (text.size() > static_cast<size_t>(kMaxChecksumFile)) {
    return said + " is no checksum file: it is larger than 1 MiB";
  }
  std::vector<Entry> entries;
  size_t number = 0;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + at, end - at);
    at = end + 1;
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
    if (line.front() == '#') continue;
    std::optional<Entry> entry = ParseLine(line);
    if (!entry) {
      return said + ": line " + std::to_string(number) +
             " is not a SHA-256 line as sha256sum writes them (HEX  NAME)";
    }
    entries.push_back(std::move(*entry));
  }
  if (entries.empty()) return said + " holds no SHA-256";
  std::set<std::string> distinct;
  for (const Entry& e : entries) distinct.insert(e.hash);
  if (distinct.size() == 1) {
    *hash = entries.front().hash;
    return "";
  }
  // Several files' hashes: the one named for this firmware.
  const std::string wanted = BaseName(firmware);
  std::set<std::string> named;
  for (const Entry& e : entries) {
    if (!wanted.empty() && BaseName(e.name) == wanted) named.insert(e.hash);
  }
  if (named.size() == 1) {
    *hash = *named.begin();
    return "";
  }
  if (named.empty()) {
    return said + " holds " + std::to_string(distinct.size()) + " hashes and none for " +
           (wanted.empty() || firmware == "-" ? std::string("the file from standard input")
                                              : wanted);
  }
  return said + " holds different hashes for " + wanted;
}

}  // namespace

std::optional<std::string> ParseSha256Hex(std::string_view text) {
  if (text.size() != kDigits) return std::nullopt;
  std::string hash;
  hash.reserve(kDigits);
  for (char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    hash += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return hash;
}

std::string ResolveExpectedSha256(const std::string& value, const std::string& firmware,
                                  std::string* hash) {
  if (!value.empty() && value.front() == '@') return FromFile(value.substr(1), firmware, hash);
  if (std::optional<std::string> parsed = ParseSha256Hex(value)) {
    *hash = *parsed;
    return "";
  }
  return "--expect-sha256 must be a SHA-256 (64 hexadecimal digits) or @FILE, a file as "
         "sha256sum writes it";
}

std::string Sha256MismatchText(const std::string& name, const std::string& actual,
                               const std::string& expected) {
  return name + " has SHA-256 " + actual + ", not the expected " + expected;
}

}  // namespace halvor
