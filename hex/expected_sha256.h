#pragma once
// The released firmware, pinned by its SHA-256: what --expect-sha256 names
// (the command line's and the window's), and how a file that is not it is
// said. The hash is that of the file's raw bytes (CHexSnapshot::Sha256Hex),
// as sha256sum prints it, so a release pipeline's checksum file is taken
// as it stands.
#include <optional>
#include <string>
#include <string_view>

namespace halvor {

// 64 hexadecimal digits, either case: the hash in lower case; else none.
std::optional<std::string> ParseSha256Hex(std::string_view text);

// --expect-sha256 VALUE: 64 hexadecimal digits, or @FILE, a file as
// sha256sum writes it (`HEX  NAME` or `HEX *NAME` a line, or its --tag form
// `SHA256 (NAME) = HEX`; a bare HEX line too; blank lines and # comments
// are passed over). A file with one hash gives that hash whatever name it
// carries; one with several gives the hash named for `firmware` (the file
// the hash is for, compared by its name without folders). Returns "" and
// sets *hash (lower case), or one line saying what is wrong.
std::string ResolveExpectedSha256(const std::string& value, const std::string& firmware,
                                  std::string* hash);

// The one line that turns down a file that is not the pinned firmware,
// with both hashes: "fw.hex has SHA-256 A, not the expected B".
std::string Sha256MismatchText(const std::string& name, const std::string& actual,
                               const std::string& expected);

// The audit record's and the JSON result's word for that refusal.
inline constexpr const char* kSha256MismatchReason = "sha256-mismatch";

}  // namespace halvor
