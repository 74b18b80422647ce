#include "hex/hex_check.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>

#include "hex/byte_scan.h"
#include "hex/converted_input.h"
#include "hex/hex_text.h"
#include "hex/problem_text.h"
#include "hex/record_rules.h"

namespace halvor {

namespace {

constexpr uint64_t kFlashEnd = uint64_t{kImageBase} + kImageSize;
constexpr uint32_t kFlashLast = static_cast<uint32_t>(kFlashEnd - 1);
// The longest line a record read takes whole, before its line break.
constexpr size_t kLineCharsMax = kRecordLineMax - 2;  // 993

// A character's digit value, 0x10 for anything that is no hexadecimal digit.
struct DigitTable {
  uint8_t value[256];
};
constexpr DigitTable MakeDigitTable() {
  DigitTable t{};
  for (int c = 0; c < 256; ++c)
    t.value[c] = static_cast<uint8_t>(HexDigitValue(c) < 0 ? 0x10 : HexDigitValue(c));
  return t;
}
constexpr DigitTable kDigits = MakeDigitTable();

inline uint8_t Digit(char c) { return kDigits.value[static_cast<uint8_t>(c)]; }

// A pair of characters, indexed by the first plus 256 times the second: the
// byte they spell, and 0x100 when either is no hexadecimal digit. One lookup
// a byte instead of two. Made when first asked for: 128 KiB that the
// program's file need not carry.
const uint16_t* PairTable() {
  static const std::unique_ptr<uint16_t[]> table = [] {
    auto t = std::make_unique<uint16_t[]>(256 * 256);
    for (int first = 0; first < 256; ++first) {
      for (int second = 0; second < 256; ++second) {
        const uint8_t high = kDigits.value[first], low = kDigits.value[second];
        t[first | second << 8] =
            static_cast<uint16_t>((high | low) & 0x10 ? 0x100 : high << 4 | low);
      }
    }
    return t;
  }();
  return table.get();
}

// A lone CR is the one character whose cure is in the editor's settings.
std::string DescribeInRecord(unsigned char c) {
  if (c == '\r')
    return "a carriage return (a CR alone ends no line; save the file with LF or CR LF breaks)";
  return DescribeCharacter(c);
}

std::string NotARecordText(std::string_view line) {
  size_t blanks = 0;
  while (blanks < line.size() && (line[blanks] == ' ' || line[blanks] == '\t')) ++blanks;
  if (blanks > 0 && blanks < line.size() && line[blanks] == ':') {
    return "not a record: blanks before its ':' (only a line that starts with ':' is a record)";
  }
  if (line.substr(0, 4) == "\xEF\xBB\xBF:") {
    return "not a record: a byte-order mark before its ':' (only a line that starts with ':' is a "
           "record)";
  }
  return "not a record: the line does not start with ':'";
}

// Which bytes of the flash window earlier records gave, and on which line.
// Pages are allocated as data reaches them, so the cost follows the file's
// data rather than the 5 MiB window. A page keeps whether each byte was
// given, and runs of bytes that one line gave: the line, and where in the
// text the digits of the run's first byte stand, so that a byte's value is
// read back from the text when a later record gives the same address.
// Records place many bytes each, so a run costs ten bytes per record where
// a line and a value per byte would cost five per byte (more than the text
// of a file of 16-byte records). A page that short records have cut into so
// many runs that they would cost about as much keeps a line and a value per
// byte instead, so no page ever costs much more.
class CPlacedBytes {
 public:
  struct Clash {
    uint32_t offset = 0;  // in the window
    uint32_t line = 0;    // that gave the byte before
    uint8_t before = 0;
    uint8_t now = 0;
  };

  explicit CPlacedBytes(std::string_view text) : text_(text) {}

  // Places `size` bytes from window offset `offset` for `line`, whose digits
  // start at `digits` in the text. Returns how many differ from what an
  // earlier line gave for the same address, the first of them in `*first`.
  uint32_t Place(uint32_t offset, const uint8_t* bytes, uint32_t size, uint32_t line, size_t digits,
                 Clash* first) {
    uint32_t differing = 0;
    while (size > 0) {
      std::unique_ptr<Page>& page = pages_[offset / kPage];
      if (!page) page = std::make_unique<Page>();
      const uint32_t k = offset % kPage;
      const uint32_t n = std::min(size, kPage - k);
      // Most records place bytes no earlier record gave; only where one did
      // are the bytes compared one by one.
      if (k < page->given_end && page->AnyGiven(k, n)) {
        for (uint32_t i = 0; i < n; ++i) {
          if (!page->Given(k + i)) continue;
          const uint8_t before = page->ValueAt(k + i, text_);
          if (before != bytes[i] && differing++ == 0) {
            *first = {offset + i, page->LineAt(k + i), before, bytes[i]};
          }
        }
      }
      page->Give(k, n, line, digits, bytes, text_);
      offset += n;
      bytes += n;
      size -= n;
      digits += 2 * n;
    }
    return differing;
  }

 private:
  static constexpr uint32_t kPage = 4096;
  struct Page {
    uint64_t given[kPage / 64] = {};
    // Byte k belongs to the last run starting at or before k, whose first
    // byte's digits stand at run_digits in the text; or lines[k] and
    // values[k], once the runs were too many.
    std::vector<uint16_t> run_from;
    std::vector<uint32_t> run_line;
    std::vector<uint32_t> run_digits;
    std::unique_ptr<uint32_t[]> lines;
    std::unique_ptr<uint8_t[]> values;
    uint32_t given_end = 0;  // past the last byte given
    // Half of what a line and a value per byte cost, in runs of ten bytes:
    // the lists' capacity may be twice their size.
    static constexpr size_t kRunsMax = kPage * (sizeof(uint32_t) + 1) / 10 / 2;

    bool Given(uint32_t k) const { return (given[k / 64] >> (k % 64)) & 1; }
    // Calls f(word, mask) for the bits of bytes [k, k + n), a word at a time.
    template <class F>
    static void ForWords(uint32_t k, uint32_t n, F f) {
      for (uint32_t i = k, end = k + n; i < end;) {
        const uint32_t bit = i % 64;
        const uint32_t take = std::min<uint32_t>(64 - bit, end - i);
        const uint64_t mask = (take == 64 ? ~uint64_t{0} : (uint64_t{1} << take) - 1) << bit;
        f(i / 64, mask);
        i += take;
      }
    }
    bool AnyGiven(uint32_t k, uint32_t n) const {
      bool any = false;
      ForWords(k, n, [&](uint32_t word, uint64_t mask) { any |= (given[word] & mask) != 0; });
      return any;
    }
    size_t RunOf(uint32_t k) const {
      const auto at = std::upper_bound(run_from.begin(), run_from.end(), k);
      return static_cast<size_t>(at - run_from.begin()) - 1;  // a given byte has a run
    }
    uint32_t LineAt(uint32_t k) const { return lines ? lines[k] : run_line[RunOf(k)]; }
    // Where the digits of byte k stand in the text, by its run.
    size_t DigitsAt(size_t run, uint32_t k) const {
      return run_digits[run] + 2 * size_t{k - run_from[run]};
    }
    uint8_t ValueAt(uint32_t k, std::string_view text) const {
      if (values) return values[k];
      const size_t at = DigitsAt(RunOf(k), k);
      return static_cast<uint8_t>(
          PairTable()[static_cast<uint8_t>(text[at]) | static_cast<uint8_t>(text[at + 1]) << 8]);
    }
    void Give(uint32_t k, uint32_t n, uint32_t line, size_t digits, const uint8_t* bytes,
              std::string_view text) {
      ForWords(k, n, [&](uint32_t word, uint64_t mask) { given[word] |= mask; });
      const uint32_t given_before = std::exchange(given_end, std::max(given_end, k + n));
      // A text beyond 4 GiB (a converted file) keeps values instead.
      if (!lines && digits + 2 * size_t{n} > UINT32_MAX) MakeDense(text);
      if (lines) {
        std::fill_n(lines.get() + k, n, line);
        std::memcpy(values.get() + k, bytes, n);
        return;
      }
      const uint32_t end = k + n;
      const auto at = static_cast<uint32_t>(digits);
      // Records in address order start where the last run does or after it:
      // the line is set at the end of the list.
      if (run_from.empty() || run_from.back() <= k) {
        const bool before = !run_from.empty();
        const uint32_t after = before ? run_line.back() : 0;
        const uint32_t after_digits =
            before ? static_cast<uint32_t>(DigitsAt(run_from.size() - 1, end)) : 0;
        if (before && run_from.back() == k) {
          run_line.back() = line;
          run_digits.back() = at;
        } else {
          run_from.push_back(static_cast<uint16_t>(k));
          run_line.push_back(line);
          run_digits.push_back(at);
        }
        // Bytes after it keep their line; usually none was given yet.
        if (end < given_before && after != 0) {
          run_from.push_back(static_cast<uint16_t>(end));
          run_line.push_back(after);
          run_digits.push_back(after_digits);
        }
        Dense(text);
        return;
      }
      // The bytes from `end` on keep the line they had.
      const bool tail = end < kPage && run_from.front() <= end;
      const size_t covering = tail ? RunOf(end) : 0;
      const uint32_t after = tail ? run_line[covering] : 0;
      const uint32_t after_digits = tail ? static_cast<uint32_t>(DigitsAt(covering, end)) : 0;
      const auto first = std::lower_bound(run_from.begin(), run_from.end(), k);
      const auto last = std::upper_bound(first, run_from.end(), end);
      const auto i = static_cast<size_t>(first - run_from.begin());
      const auto j = static_cast<size_t>(last - run_from.begin());
      run_from.erase(run_from.begin() + i, run_from.begin() + j);
      run_line.erase(run_line.begin() + i, run_line.begin() + j);
      run_digits.erase(run_digits.begin() + i, run_digits.begin() + j);
      std::array<uint16_t, 2> from = {static_cast<uint16_t>(k), static_cast<uint16_t>(end)};
      std::array<uint32_t, 2> lines_of = {line, after};
      std::array<uint32_t, 2> digits_of = {at, after_digits};
      const size_t count = tail ? 2 : 1;
      run_from.insert(run_from.begin() + i, from.begin(), from.begin() + count);
      run_line.insert(run_line.begin() + i, lines_of.begin(), lines_of.begin() + count);
      run_digits.insert(run_digits.begin() + i, digits_of.begin(), digits_of.begin() + count);
      Dense(text);
    }
    // Too many runs: a line and a value per byte from now on.
    void Dense(std::string_view text) {
      if (!lines && run_from.size() > kRunsMax) MakeDense(text);
    }
    void MakeDense(std::string_view text) {
      auto dense_lines = std::make_unique<uint32_t[]>(kPage);
      auto dense_values = std::make_unique<uint8_t[]>(kPage);
      for (uint32_t b = 0; b < kPage; ++b) {
        if (!Given(b)) continue;
        dense_lines[b] = LineAt(b);
        dense_values[b] = ValueAt(b, text);
      }
      lines = std::move(dense_lines);
      values = std::move(dense_values);
      std::vector<uint16_t>().swap(run_from);
      std::vector<uint32_t>().swap(run_line);
      std::vector<uint32_t>().swap(run_digits);
    }
  };
  std::string_view text_;
  std::vector<std::unique_ptr<Page>> pages_{kImageSize / kPage};
};

// Goes through the file's lines in order.
class CFileChecker {
 public:
  using Emit = std::function<void(HexProblem)>;
  CFileChecker(HexCheckReport* report, const CConvertedInput* converted, std::string_view text,
               Emit emit)
      : report_(*report),
        converted_(converted),
        emit_(std::move(emit)),
        text_(text),
        placed_(text) {}

  void Line(uint32_t number, std::string_view line);
  // After the last line: what only the whole file tells.
  void Finish(const CHexSnapshot& snapshot, uint32_t lines);

 private:
  void Problem(uint32_t line, HexRule rule, std::string text) {
    emit_({line, rule, std::move(text)});
  }
  void AddressRecord(uint32_t number, uint8_t type, size_t bytes);
  void Data(uint32_t number, uint16_t field, uint8_t count);
  std::string BaseOrigin() const;
  // Another line, as the problem text names it: in a converted file, the
  // file's own place.
  std::string LineName(uint32_t line) const {
    return converted_ ? converted_->Place(line) : Printf("line %u", line);
  }

  HexCheckReport& report_;
  const CConvertedInput* converted_;
  Emit emit_;
  std::string_view text_;
  const char* digits_ = nullptr;  // of the current line, after its ':'
  std::vector<uint8_t> bytes_;    // of the current line
  CRecordAddressing addressing_;
  // The record that set the address base last, and whether the base is known
  // at all: after a record too broken to read, where the data after it
  // lands is anybody's guess, so it is not judged until the next address
  // record (the broken record is reported already).
  uint32_t base_line_ = 0;
  uint8_t base_type_ = 0;
  bool base_known_ = true;
  uint32_t end_line_ = 0;  // the first end-of-file record
  CPlacedBytes placed_;
  // Data for the boot flash, told once.
  uint32_t boot_first_line_ = 0;
  uint32_t boot_records_ = 0;
  uint32_t boot_low_ = 0xFFFFFFFFu;
  uint64_t boot_end_ = 0;
};

void CFileChecker::Line(uint32_t number, std::string_view line) {
  // Spaces, tabs and CRs after the last digit pair belong to no record.
  while (!line.empty() && IsTrailingBlank(line.back())) line.remove_suffix(1);
  if (line.empty()) return;
  if (line[0] != ':') {
    Problem(number, HexRule::kNotARecord, NotARecordText(line));
    return;
  }
  ++report_.records;
  if (end_line_ != 0) {
    Problem(number, HexRule::kAfterEnd,
            Printf("record after the end-of-file record on line %u: it would still be written",
                   end_line_));
    return;
  }
  if (line.size() > kLineCharsMax) {
    Problem(number, HexRule::kLineTooLong,
            Printf("the line has %zu characters; lines of more than %zu are cut when read",
                   line.size(), kLineCharsMax));
  }

  // The bytes and, in the same pass, whether every character is a digit.
  const std::string_view digits = line.substr(1);
  digits_ = digits.data();
  bytes_.resize(digits.size() / 2 + 1);
  // The sum of all bytes too, for the checksum: the same pass.
  const uint16_t* pairs = PairTable();
  uint16_t invalid = 0;
  uint8_t total = 0;
  for (size_t i = 0; i + 1 < digits.size(); i += 2) {
    const uint16_t pair =
        pairs[static_cast<uint8_t>(digits[i]) | static_cast<uint8_t>(digits[i + 1]) << 8];
    invalid |= pair;
    const auto byte = static_cast<uint8_t>(pair);
    bytes_[i / 2] = byte;
    total = static_cast<uint8_t>(total + byte);
  }
  if (digits.size() % 2 != 0 && (Digit(digits.back()) & 0x10)) invalid |= 0x100;
  if (invalid & 0x100) {
    for (size_t i = 0; i < digits.size(); ++i) {
      if (Digit(digits[i]) & 0x10) {
        Problem(number, HexRule::kDigits,
                Printf("column %zu: %s is not a hexadecimal digit", i + 2,
                       DescribeInRecord(static_cast<unsigned char>(digits[i])).c_str()));
        break;
      }
    }
    base_known_ = false;
    return;
  }
  if (digits.size() % 2 != 0) {
    Problem(number, HexRule::kDigits,
            Printf("odd number of hexadecimal digits (%zu): every byte takes two", digits.size()));
    base_known_ = false;
    return;
  }
  bytes_.resize(digits.size() / 2);
  const size_t n = bytes_.size();
  if (n < 5) {
    Problem(number, HexRule::kByteCount,
            n == 0 ? std::string("a ':' with no record after it")
                   : Printf("too short for a record: %zu bytes, where count, address, type and "
                            "checksum take 5",
                            n));
    if (n < 4 || bytes_[3] != kRecordData) base_known_ = false;
    return;
  }

  const uint8_t count = bytes_[0];
  const uint8_t type = bytes_[3];
  const size_t on_line = n - 5;
  bool sound = true;
  if (count != on_line) {
    Problem(number, HexRule::kByteCount,
            Printf("byte count is 0x%02X (%u), but the line holds %zu data bytes", count, count,
                   on_line));
    sound = false;
  } else {
    const auto sum = static_cast<uint8_t>(total - bytes_[n - 1]);
    const uint8_t expected = static_cast<uint8_t>(-sum);
    if (bytes_[n - 1] != expected) {
      Problem(
          number, HexRule::kChecksum,
          Printf("checksum is 0x%02X, the record's bytes give 0x%02X", bytes_[n - 1], expected));
      sound = false;
    }
  }
  if (type > kRecordTypeLast) {
    Problem(number, HexRule::kRecordType,
            Printf("record type 0x%02X is unknown (%02X to %02X are defined)", type, kRecordData,
                   kRecordTypeLast));
    sound = false;
  } else if (count == on_line && !RecordTypeAndLengthAgree(type, count)) {
    Problem(number, HexRule::kRecordType,
            Printf("a type %02X record has %u data bytes, this one has %u", type,
                   RecordTypeLength(type), count));
    sound = false;
  }

  if (type == kRecordEndOfFile && end_line_ == 0) end_line_ = number;
  if (type == kRecordData && count == on_line) report_.data_bytes += count;
  if (type != kRecordData) {
    AddressRecord(number, type, n);
  } else if (sound) {
    // A broken data record is reported already; its bytes are in doubt.
    Data(number, static_cast<uint16_t>(bytes_[1] << 8 | bytes_[2]), count);
  }
}

// Follows the address base as the device does, whatever the record's other
// faults: the device does not check them.
void CFileChecker::AddressRecord(uint32_t number, uint8_t type, size_t bytes) {
  if (SetsAddressBase(type) && bytes < 6) {
    base_known_ = false;  // the device takes the value from an earlier record's leftovers
    return;
  }
  const uint16_t value =
      bytes >= 6 ? static_cast<uint16_t>(bytes_[4] << 8 | bytes_[5]) : uint16_t{0};  // 02, 04 only
  uint32_t unused = 0;
  addressing_.Apply(0, type, value, &unused);
  base_line_ = number;
  base_type_ = type;
  base_known_ = true;
}

std::string CFileChecker::BaseOrigin() const {
  if (converted_) return converted_->AddressOrigin();
  if (base_line_ == 0) return "no 02 or 04 record before it sets the upper address bits";
  if (SetsAddressBase(base_type_)) {
    return Printf("its address base comes from the %02X record on line %u", base_type_, base_line_);
  }
  return Printf("the type %02X record on line %u set the address base back to 0", base_type_,
                base_line_);
}

void CFileChecker::Data(uint32_t number, uint16_t field, uint8_t count) {
  if (!base_known_) return;
  uint32_t address = 0;
  addressing_.Apply(field, kRecordData, 0, &address);
  const uint64_t first = address;
  const uint64_t end = first + count;
  if (address >= kImageSkipFrom) {
    if (count == 0) return;  // the image passes over it altogether
    if (boot_records_++ == 0) boot_first_line_ = number;
    boot_low_ = std::min(boot_low_, address);
    boot_end_ = std::max(boot_end_, end);
    return;
  }
  if (count == 0) {
    // It places nothing, but it still widens the verified range.
    if (first < kImageBase || first >= kFlashEnd) {
      Problem(number, HexRule::kOutsideFlash,
              Printf("an empty data record at 0x%08X, outside the program flash, would widen the "
                     "verified range to it",
                     address));
    }
    return;
  }
  const uint64_t from = std::max<uint64_t>(first, kImageBase);
  const uint64_t to = std::min<uint64_t>(end, kFlashEnd);
  const uint32_t last = static_cast<uint32_t>(end - 1);
  if (from >= to) {
    Problem(number, HexRule::kOutsideFlash,
            Printf("data for 0x%08X-0x%08X lies outside the program flash "
                   "(0x%08X-0x%08X); %s",
                   address, last, kImageBase, kFlashLast, BaseOrigin().c_str()));
    return;
  }
  if (from > first || to < end) {
    const unsigned dropped = static_cast<unsigned>(count - (to - from));
    Problem(number, HexRule::kOutsideFlash,
            from > first ? Printf("data for 0x%08X-0x%08X starts below the program flash "
                                  "(0x%08X): %u of its %u bytes would not be written",
                                  address, last, kImageBase, dropped, count)
                         : Printf("data for 0x%08X-0x%08X runs past the end of the program "
                                  "flash (0x%08X): %u of its %u bytes would not be written",
                                  address, last, kFlashLast, dropped, count));
  }
  CPlacedBytes::Clash clash;
  const uint32_t differing =
      placed_.Place(static_cast<uint32_t>(from - kImageBase), bytes_.data() + 4 + (from - first),
                    static_cast<uint32_t>(to - from), number,
                    static_cast<size_t>(digits_ - text_.data()) + 2 * (4 + (from - first)), &clash);
  if (differing > 0) {
    std::string text =
        Printf("gives 0x%02X for 0x%08X, where %s gave 0x%02X", clash.now,
               kImageBase + clash.offset, LineName(clash.line).c_str(), clash.before);
    if (differing > 1) text += Printf(" (%u bytes of this record differ)", differing);
    Problem(number, HexRule::kOverlap, std::move(text));
  }
}

void CFileChecker::Finish(const CHexSnapshot& snapshot, uint32_t lines) {
  const std::string_view text = snapshot.Text();
  const uint32_t breaks = static_cast<uint32_t>(CountByte(text.data(), text.size(), '\n'));
  // In line order, after every line's own.
  const uint32_t ctrl_z_line = breaks + 1;
  const uint32_t no_end_line = std::max<uint32_t>(lines, 1);
  auto ctrl_z = [&] {
    if (snapshot.TextAfterCtrlZ()) {
      Problem(ctrl_z_line, HexRule::kCtrlZ,
              "a Ctrl-Z (0x1A) ends the file here for the reader; the text after it is never "
              "read");
    }
  };
  if (no_end_line >= ctrl_z_line) ctrl_z();
  if (end_line_ == 0) {
    Problem(no_end_line, HexRule::kNoEnd,
            "no end-of-file record (:00000001FF): the file may be cut short");
  }
  if (no_end_line < ctrl_z_line) ctrl_z();
  if (boot_records_ > 0) {
    report_.notes.push_back(
        {boot_first_line_, HexRule::kBootFlash,
         Printf("%u data record%s for 0x%08X-0x%08X (the boot flash) %s not written by the "
                "bootloader",
                boot_records_, boot_records_ == 1 ? "" : "s", boot_low_,
                static_cast<uint32_t>(boot_end_ - 1), boot_records_ == 1 ? "is" : "are")});
  }
}

}  // namespace

HexCheckReport CheckHex(const CHexSnapshot& snapshot, const HexProblemSink& each) {
  HexCheckReport report;
  const CConvertedInput* converted = snapshot.Conversion();
  // A hex file's problems come in line order: each is handed on as it is
  // found and only the first few are kept, so a file of millions of bad
  // lines costs no more memory than its text. A converted file's are merged
  // with its own findings at the end.
  auto keep = [&](HexProblem problem) {
    if (each) each(problem);
    if (report.problems.size() < kHexProblemsKept) report.problems.push_back(std::move(problem));
    ++report.problem_count;
  };
  auto emit = [&](HexProblem problem) {
    if (converted) {
      report.problems.push_back(std::move(problem));
    } else {
      keep(std::move(problem));
    }
  };
  // By the reading Program itself makes before it erases, so that what it
  // turns down for the file's sake is a problem here too. Told at the first
  // line, so read up to the first byte for the flash (in most files, the
  // first records) here; the whole summary comes with the image.
  const HexSummary first = SummarizeHex(snapshot, true);
  const bool nothing = !first.data_in_window;
  auto nothing_for_flash = [&] {
    emit({1, HexRule::kNothingForFlash,
          first.records == 0
              ? std::string("nothing for the program flash: the file has no data record")
              : Printf("nothing for the program flash: no data record places a byte in "
                       "0x%08X-0x%08X",
                       kImageBase, static_cast<uint32_t>(kFlashEnd - 1))});
  };
  {
    // Its record of the bytes placed goes before the image is laid out.
    const std::string_view text = snapshot.Text();
    CFileChecker checker(&report, converted, text, emit);
    uint32_t number = 0;
    for (size_t at = 0; at < text.size();) {
      const size_t stop = at + FindByte(text.data() + at, text.size() - at, '\n');
      checker.Line(++number, text.substr(at, stop - at));
      // Told at the first line, after that line's own.
      if (number == 1 && nothing) nothing_for_flash();
      at = stop + 1;
    }
    if (number == 0 && nothing) nothing_for_flash();
    checker.Finish(snapshot, number);
  }

  // The range and checksum exactly as programming will verify them.
  // One image per thread, kept from check to check: every Load is checked,
  // and setting up a fresh 5 MiB buffer each time would cost more than a
  // small file's whole check.
  thread_local CFlashImage image;
  uint32_t record_lines = 0;
  report.image = BuildFlashImage(snapshot, &image, &record_lines, &report.summary);
  report.sha256 = snapshot.Sha256Hex();
  if (converted) {
    AddConversionFindings(snapshot, &report);
    std::vector<HexProblem> found = std::move(report.problems);
    report.problems.clear();
    for (HexProblem& problem : found) keep(std::move(problem));
  }
  return report;
}

std::string FormatHexProblem(const std::string& file, const HexProblem& problem) {
  if (problem.line == 0 && !problem.where.empty()) {
    return file + ": " + problem.where + (problem.rule == HexRule::kBootFlash ? ": note: " : ": ") +
           problem.text;
  }
  return file + ":" + std::to_string(problem.line) +
         (problem.rule == HexRule::kBootFlash ? ": note: " : ": ") + problem.text;
}

std::string FormatHexSummary(const HexCheckReport& report) {
  return Printf("records=%u data=%llu start=0x%08X length=%u checksum=0x%04X sha256=",
                report.records, static_cast<unsigned long long>(report.data_bytes),
                report.image.start, report.image.length, report.image.checksum) +
         report.sha256;
}

}  // namespace halvor
