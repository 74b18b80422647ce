#include "hex/hex_source.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace halvor {

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Spaces, tabs and CRs after a record's last digit pair belong to no record:
// an editor's trailing blank would otherwise be read as one more 0x00 byte.
// The line break stays, so a last odd digit still pairs with it as before.
void TrimRecordEnd(char* line) {
  size_t end = std::strlen(line);  // a NUL ends the text of the line
  const bool line_break = end > 0 && line[end - 1] == '\n';
  if (line_break) --end;
  while (end > 1 && (line[end - 1] == ' ' || line[end - 1] == '\t' || line[end - 1] == '\r')) --end;
  if (line_break) line[end++] = '\n';
  line[end] = '\0';
}

}  // namespace

bool CRecordReader::Read(uint8_t* destination, uint16_t maximum, uint16_t* count) {
  const size_t limit = std::min<size_t>(maximum, sizeof line_);
  if (text_.ReadLine(line_, limit) == 0) return false;
  if (line_[0] != ':') return false;
  TrimRecordEnd(line_);
  // Room the caller promised: every pair of the line after ':' plus one.
  const size_t capacity = (limit - 1) / 2 + 1;
  *count = static_cast<uint16_t>(CHexSource::ParseHexPairs(line_ + 1, destination, capacity));
  return true;
}

CHexSource::CHexSource() : snapshot_(CHexSnapshot::Empty()), image_(kImageSize, 0xFF) {
  records_.ToEnd();
}

void CHexSource::Use(std::shared_ptr<const CHexSnapshot> snapshot) {
  snapshot_ = std::move(snapshot);
  records_.Reset(snapshot_->Text());
  // As after the line count of a Load: at the end until the first batch
  // rewinds.
  records_.ToEnd();
}

bool CHexSource::Load(const FileChooser& choose) {
  std::optional<std::string> chosen = choose ? choose() : std::nullopt;
  if (!chosen) return false;
  path_name_ = *chosen;
  file_name_ = std::filesystem::path(path_name_).filename().string();

  // The earlier file is released first: a Load that fails leaves none open.
  Close();
  errno = 0;
  std::shared_ptr<const CHexSnapshot> snapshot;
  if (file_.Open(path_name_)) snapshot = file_.Read();
  if (!snapshot) {
    load_error_ = errno;
    file_.Close();
    errno = load_error_;
    return false;
  }
  load_error_ = 0;
  Use(std::move(snapshot));
  line_count_.store(snapshot_->LineCount(), std::memory_order_relaxed);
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
  std::shared_ptr<const CHexSnapshot> snapshot;
  CHexFile renewed;
  errno = 0;
  if (renewed.Open(path_name_)) snapshot = renewed.Read();
  if (snapshot) {
    file_ = std::move(renewed);
  } else {
    snapshot = file_.Read();
  }
  if (!snapshot) {
    load_error_ = errno;
    return false;
  }
  load_error_ = 0;
  Use(std::move(snapshot));
  line_count_.store(snapshot_->LineCount(), std::memory_order_relaxed);
  return true;
}

std::string CHexSource::FileName() const { return file_name_; }

std::string CHexSource::PathName() const { return path_name_; }

bool CHexSource::IsOpen() const { return file_.IsOpen(); }

void CHexSource::Close() {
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

ImageResult CHexSource::BuildImage() {
  uint32_t lines = 0;
  const ImageResult result = BuildFlashImage(*snapshot_, image_.data(), &lines);
  records_read_.fetch_add(lines, std::memory_order_relaxed);
  return result;
}

}  // namespace halvor
