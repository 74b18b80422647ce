#include "hex/hex_source.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "hex/hex_text.h"

namespace halvor {

namespace {

// The byte that each pair of characters gives, indexed by the first plus 256
// times the second: one lookup a pair instead of a chain of tests for each
// character. The digits run from the pair's first character to the first
// non-digit, so "5\n" is 5; a pair that opens with a non-digit has no digits
// at all and is 0, as a C hex scan of it would give.
struct PairTable {
  uint8_t value[256 * 256];
};

constexpr PairTable MakePairTable() {
  PairTable t{};
  for (int first = 0; first < 256; ++first) {
    for (int second = 0; second < 256; ++second) {
      const int high = HexDigitValue(first);
      const int low = HexDigitValue(second);
      const int value = high < 0 ? 0 : low < 0 ? high : high * 16 + low;
      t.value[first | second << 8] = static_cast<uint8_t>(value);
    }
  }
  return t;
}

constexpr PairTable kPairs = MakePairTable();

inline uint8_t PairValue(char first, char second) {
  return kPairs.value[static_cast<uint8_t>(first) | static_cast<uint8_t>(second) << 8];
}

// The bytes of `digits` taken two characters at a time, at most `capacity`;
// with `line_break`, a last odd character pairs with the line's LF.
size_t ParsePairs(std::string_view digits, bool line_break, uint8_t* destination, size_t capacity) {
  const size_t whole = std::min(digits.size() / 2, capacity);
  const char* p = digits.data();
  for (size_t i = 0; i < whole; ++i) destination[i] = PairValue(p[2 * i], p[2 * i + 1]);
  size_t count = whole;
  if (line_break && digits.size() % 2 != 0 && whole == digits.size() / 2 && count < capacity) {
    destination[count++] = PairValue(digits.back(), '\n');
  }
  return count;
}

}  // namespace

bool CRecordReader::Read(uint8_t* destination, uint16_t maximum, uint16_t* count) {
  const size_t limit = std::min<size_t>(maximum, kLineMax);
  size_t nul = 0;
  std::string_view line = text_.ReadLineInPlace(limit, &nul);
  if (line.empty() || line[0] != ':') return false;
  // A NUL ends the text of the line for parsing, as in C.
  if (nul != std::string_view::npos) line = line.substr(0, nul);
  // Trailing blanks belong to no record. The line break stays, so a last odd
  // digit still pairs with it.
  const bool line_break = line.back() == '\n';
  if (line_break) line.remove_suffix(1);
  while (line.size() > 1 && IsTrailingBlank(line.back())) line.remove_suffix(1);
  // Room the caller promised: every pair of the line after ':' plus one.
  const size_t capacity = (limit - 1) / 2 + 1;
  *count = static_cast<uint16_t>(ParsePairs(line.substr(1), line_break, destination, capacity));
  return true;
}

CHexSource::CHexSource() : snapshot_(CHexSnapshot::Empty()) { records_.ToEnd(); }

void CHexSource::Use(std::shared_ptr<const CHexSnapshot> snapshot) {
  snapshot_ = std::move(snapshot);
  records_.Reset(snapshot_->Text());
  // As after the line count of a Load: at the end until the first batch
  // rewinds.
  records_.ToEnd();
}

bool CHexSource::Load(const FileChooser& choose) {
  std::optional<std::string> chosen = choose ? choose() : std::nullopt;
  // A cancelled choice failed for no reason worth telling.
  load_error_ = 0;
  if (!chosen) return false;
  path_name_ = *chosen;
  file_name_ = std::filesystem::path(path_name_).filename().string();

  // The earlier file is released first: a Load that fails leaves none open.
  Close();
  errno = 0;
  std::shared_ptr<const CHexSnapshot> snapshot;
  file_.set_input(input_);
  if (file_.Open(path_name_)) snapshot = file_.Read(digest_, timing_);
  if (!snapshot) {
    load_error_ = errno;
    file_.Close();
    errno = load_error_;
    return false;
  }
  load_error_ = 0;
  Use(std::move(snapshot));
  return true;
}

bool CHexSource::LoadPath(const std::string& path) {
  return Load([&path]() -> std::optional<std::string> { return path; });
}

bool CHexSource::TakeSnapshot() {
  if (!file_.IsOpen()) {
    load_error_ = EBADF;
    return false;
  }
  // The text read before (Load's, or the last run's) is let go first, so
  // that a run never holds two copies of a large file at once; a file that
  // cannot be read now leaves no text rather than an older one.
  Use(CHexSnapshot::Empty());
  std::shared_ptr<const CHexSnapshot> snapshot;
  CHexFile renewed;
  renewed.set_input(input_);
  errno = 0;
  if (renewed.Open(path_name_)) snapshot = renewed.Read(digest_, timing_);
  if (snapshot) {
    file_ = std::move(renewed);
  } else if (errno != kErrorChangedWhileRead) {
    snapshot = file_.Read(digest_, timing_);
  }
  if (!snapshot) {
    load_error_ = errno;
    return false;
  }
  load_error_ = 0;
  Use(std::move(snapshot));
  return true;
}

std::string CHexSource::FileName() const { return file_name_; }

std::string CHexSource::PathName() const { return path_name_; }

bool CHexSource::IsOpen() const { return file_.IsOpen(); }

void CHexSource::Close() {
  // The progress total stays that of the file last open, as it always has.
  if (file_.IsOpen()) closed_line_count_ = snapshot_->LineCount();
  file_.Close();
  Use(CHexSnapshot::Empty());
}

bool CHexSource::Rewind() {
  if (!file_.IsOpen()) return false;
  records_.Rewind();
  records_read_.store(0, std::memory_order_relaxed);
  return true;
}

uint16_t CHexSource::ReadRecord(uint8_t* destination, uint16_t maximum) {
  if (AtEnd()) return 0;
  uint16_t count = 0;
  if (!records_.Read(destination, maximum, &count)) return 0;
  records_read_.fetch_add(1, std::memory_order_relaxed);
  return count;
}

size_t CHexSource::ParseHexPairs(const char* text, uint8_t* destination, size_t capacity) {
  return ParsePairs(std::string_view(text), false, destination, capacity);
}

ImageResult CHexSource::BuildImage() {
  uint32_t lines = 0;
  const ImageResult result = BuildFlashImage(*snapshot_, &image_, &lines);
  records_read_.fetch_add(lines, std::memory_order_relaxed);
  return result;
}

}  // namespace halvor
