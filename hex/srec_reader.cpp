/*
 * Checks Motorola S-record text line by line and collects the data it carries. ReadSrec skips a
 * byte-order mark, cuts the text at each LF and numbers the lines from 1 for CSrecChecker::Line.
 * Line records at most one problem per line and appends the payload of each valid S1 to S3 record
 * to the contents. Finish then reports a missing termination record.
 */
#include "hex/srec_reader.h"

#include <string>
#include <string_view>

#include "hex/byte_scan.h"
#include "hex/hex_text.h"
#include "hex/problem_text.h"

namespace halvor {

namespace {

// Bytes of the address field of each record type S0-S9 (S4 is reserved).
constexpr uint8_t kAddressBytes[10] = {2, 2, 3, 4, 0, 2, 3, 4, 3, 2};

// Keeps state across lines: the number of data-record lines, which S5 and S6 are checked against,
// and the line of the first termination record. bytes_ is a scratch buffer reused for each line.
class CSrecChecker {
 public:
  explicit CSrecChecker(SrecContents* out) : out_(*out) {}

  void Line(uint32_t number, std::string_view line);
  void Finish(uint32_t lines) {
    if (end_line_ == 0) {
      Problem(lines == 0 ? 1 : lines, InputRule::kNoEnd,
              "no termination record (S7, S8 or S9): the file may be cut short");
    }
  }

 private:
  void Problem(uint32_t line, InputRule rule, std::string text) {
    out_.problems.push_back({line, {}, rule, std::move(text)});
  }

  SrecContents& out_;
  std::vector<uint8_t> bytes_;
  uint32_t data_records_ = 0;  // S1/S2/S3 lines so far, for S5/S6
  uint32_t end_line_ = 0;      // the first termination record
};

void CSrecChecker::Line(uint32_t number, std::string_view line) {
  while (!line.empty() && IsTrailingBlank(line.back())) line.remove_suffix(1);
  if (line.empty()) return;
  if (line[0] != 'S') {
    Problem(number, InputRule::kNotARecord, "not a record: the line does not start with 'S'");
    return;
  }
  if (line.size() < 2 || line[1] < '0' || line[1] > '9') {
    Problem(number, InputRule::kRecordType,
            line.size() < 2 ? std::string("an 'S' with no record type after it")
                            : "unknown record type: 'S' followed by " +
                                  DescribeCharacter(static_cast<unsigned char>(line[1])));
    return;
  }
  const unsigned type = static_cast<unsigned>(line[1] - '0');
  // Counted before any further check, so a malformed S1 to S3 line, or one after the termination
  // record, still counts toward S5 and S6.
  if (type >= 1 && type <= 3) ++data_records_;
  if (end_line_ != 0) {
    Problem(number, InputRule::kAfterEnd,
            Printf("record after the termination record on line %u", end_line_));
    return;
  }
  if (type == 4) {
    Problem(number, InputRule::kRecordType, "S4 is a reserved record type");
    return;
  }
  // Set before the record is checked, so even a malformed S7 to S9 record makes every later line
  // an after-end problem.
  if (type >= 7) end_line_ = number;

  const std::string_view digits = line.substr(2);
  for (size_t i = 0; i < digits.size(); ++i) {
    if (HexDigitValue(static_cast<unsigned char>(digits[i])) < 0) {
      Problem(number, InputRule::kDigits,
              Printf("column %zu: %s is not a hexadecimal digit", i + 3,
                     DescribeCharacter(static_cast<unsigned char>(digits[i])).c_str()));
      return;
    }
  }
  if (digits.size() % 2 != 0) {
    Problem(number, InputRule::kDigits,
            Printf("odd number of hexadecimal digits (%zu): every byte takes two", digits.size()));
    return;
  }
  bytes_.resize(digits.size() / 2);
  for (size_t i = 0; i < bytes_.size(); ++i) {
    bytes_[i] = static_cast<uint8_t>(HexDigitValue(static_cast<unsigned char>(digits[2 * i])) << 4 |
                                     HexDigitValue(static_cast<unsigned char>(digits[2 * i + 1])));
  }
  const size_t n = bytes_.size();
  if (n == 0) {
    Problem(number, InputRule::kByteCount, Printf("an S%u with no byte count after it", type));
    return;
  }
  const uint8_t count = bytes_[0];
  if (count != n - 1) {
    Problem(number, InputRule::kByteCount,
            Printf("byte count is 0x%02X (%u), but %zu bytes follow it", count, count, n - 1));
    return;
  }
  unsigned sum = 0;
  for (size_t i = 0; i + 1 < n; ++i) sum += bytes_[i];
  // The checksum is the ones' complement of the low byte of the sum of count, address and data;
  // for S9030000FC the bytes 03 00 00 sum to 3, which gives 0xFC.
  const uint8_t expected = static_cast<uint8_t>(~sum);
  if (bytes_[n - 1] != expected) {
    Problem(number, InputRule::kChecksum,
            Printf("checksum is 0x%02X, the record's bytes give 0x%02X", bytes_[n - 1], expected));
    return;
  }
  const size_t address_bytes = kAddressBytes[type];
  // The count covers the address and the checksum, so for an S1 it must be at least 3.
  if (count < address_bytes + 1) {
    Problem(number, InputRule::kRecordType,
            Printf("an S%u record takes a %zu-byte address and a checksum, this one has %u bytes",
                   type, address_bytes, count));
    return;
  }
  uint32_t address = 0;
  for (size_t i = 0; i < address_bytes; ++i) address = address << 8 | bytes_[1 + i];
  const size_t data = count - address_bytes - 1;
  if (type >= 5 && data != 0) {
    Problem(number, InputRule::kRecordType,
            Printf("an S%u record holds only its %zu-byte %s and a checksum, this one has %zu "
                   "bytes more",
                   type, address_bytes, type <= 6 ? "count" : "address", data));
    return;
  }
  // For S5 and S6 the address field holds the count, so S503000AF2 says there are 10 data records.
  if (type == 5 || type == 6) {
    // The count covers the data records before it.
    const uint32_t before = data_records_;
    if (address != before) {
      Problem(number, InputRule::kRecordCount,
              Printf("the count record says %u data records, %u come before it", address, before));
    }
    return;
  }
  if (type == 0 || type >= 7) return;  // a header, or where to start the program
  if (data == 0) return;
  // Summed in 64 bits so the end address cannot wrap; for example, 0xFFFFFFFE with 3 bytes would
  // end at 0x100000000.
  if (uint64_t{address} + data - 1 > 0xFFFFFFFFu) {
    Problem(number, InputRule::kAddress,
            Printf("data for 0x%08X runs past address 0xFFFFFFFF", address));
    return;
  }
  // Each record keeps its line, its address, where its bytes start in out_.bytes and its data
  // length.
  const uint32_t offset = static_cast<uint32_t>(out_.bytes.size());
  out_.bytes.insert(out_.bytes.end(), bytes_.begin() + 1 + static_cast<long>(address_bytes),
                    bytes_.end() - 1);
  out_.records.push_back({number, address, offset, static_cast<uint16_t>(data)});
}

}  // namespace

SrecContents ReadSrec(const char* text, size_t size) {
  SrecContents out;
  CSrecChecker checker(&out);
  size_t at = 0;
  // Only the first three bytes are checked for a byte-order mark, and line numbers are counted
  // from the text after it.
  if (size >= 3 && std::string_view(text, 3) == "\xEF\xBB\xBF") at = 3;
  uint32_t number = 0;
  while (at < size) {
    const size_t stop = at + FindByte(text + at, size - at, '\n');
    checker.Line(++number, std::string_view(text + at, stop - at));
    at = stop + 1;
  }
  checker.Finish(number);
  return out;
}

}  // namespace halvor
