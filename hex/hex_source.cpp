#include "hex/hex_source.h"

#include <algorithm>
#include <filesystem>

namespace halvor {

namespace {

// Line counting reads in pieces of 254 characters, so a line of 254 or more
// characters before its break counts more than once; the progress total has
// always been figured that way.
constexpr size_t kCountReadSize = 255;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

CHexSource::CHexSource() : scratch_(kRecordBytesMax, 0), image_(kImageSize, 0xFF) {}

bool CHexSource::Load(const FileChooser& choose) {
  std::optional<std::string> chosen = choose ? choose() : std::nullopt;
  if (!chosen) return false;
  path_name_ = *chosen;
  file_name_ = std::filesystem::path(path_name_).filename().string();

  if (!file_.Open(path_name_)) return false;  // Open has released the earlier file

  uint32_t lines = 0;
  char piece[256];
  while (!file_.AtEnd()) {
    if (file_.ReadLine(piece, kCountReadSize) > 0) ++lines;
  }
  line_count_.store(lines, std::memory_order_relaxed);
  return true;
}

bool CHexSource::LoadPath(const std::string& path) {
  return Load([&path]() -> std::optional<std::string> { return path; });
}

std::string CHexSource::FileName() const { return file_name_; }

std::string CHexSource::PathName() const { return path_name_; }

bool CHexSource::IsOpen() const { return file_.IsOpen(); }

void CHexSource::Close() { file_.Close(); }

bool CHexSource::Rewind() {
  if (!file_.IsOpen() || !file_.Rewind()) return false;
  records_read_.store(0, std::memory_order_relaxed);
  return true;
}

uint16_t CHexSource::ReadRecord(uint8_t* destination, uint16_t maximum) {
  if (file_.AtEnd()) return 0;
  const size_t limit = std::min<size_t>(maximum, sizeof line_);
  if (file_.ReadLine(line_, limit) == 0) return 0;
  if (line_[0] != ':') return 0;
  // Room the caller promised: every pair of the line after ':' plus one.
  const size_t capacity = (limit - 1) / 2 + 1;
  const size_t count = ParseHexPairs(line_ + 1, destination, capacity);
  records_read_.fetch_add(1, std::memory_order_relaxed);
  return static_cast<uint16_t>(count);
}

size_t CHexSource::ParseHexPairs(const char* text, uint8_t* destination, size_t capacity) {
  size_t count = 0;
  for (; count < capacity; text += 2) {
    if (text[0] == '\0' || text[1] == '\0') break;
    // The digits run from the pair's first character to the first non-digit,
    // so "5\n" is 5. A pair that opens with a non-digit has no digits at all
    // and is 0, as a C hex scan of it would give.
    int value = 0;
    const int high = HexDigit(text[0]);
    if (high >= 0) {
      const int low = HexDigit(text[1]);
      value = low >= 0 ? high * 16 + low : high;
    }
    destination[count++] = static_cast<uint8_t>(value);
  }
  return count;
}

}  // namespace halvor
