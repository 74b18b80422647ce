#include "hex/hex_source.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace halvor {
namespace {

// The last part of a path in UTF-8, whatever the system's narrow encoding
// (on Windows a std::string path would be read in the ANSI code page).
std::string FileNameOf(const std::string& path) {
  const std::u8string name =
      std::filesystem::path(std::u8string(path.begin(), path.end())).filename().u8string();
  return std::string(name.begin(), name.end());
}

// Why a path that once named the loaded file opens no regular file now: it
// is gone (ENOENT, or ENOTDIR for a folder on its way that is no longer
// one), or something that is no regular file has its name (EISDIR, EINVAL).
// Any other reason (EACCES, EIO, ...) leaves a file there that may be the
// new version.
bool NamesNoFile(int error) {
  return error == ENOENT || error == ENOTDIR || error == EISDIR || error == EINVAL;
}

}  // namespace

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
  file_name_ = FileNameOf(path_name_);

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
  // Where files are not kept open between reads, the next read opens the
  // path again.
  if (!keep_open_) file_.Close();
  load_error_ = 0;
  named_ = true;
  read_ = true;
  Use(std::move(snapshot));
  return true;
}

bool CHexSource::LoadPath(const std::string& path) {
  return Load([&path]() -> std::optional<std::string> { return path; });
}

bool CHexSource::LoadStandardInput() {
  Close();
  CHexFile input;
  input.set_input(input_);
  errno = 0;
  std::shared_ptr<const CHexSnapshot> snapshot;
  if (input.OpenHandle(file_os::kStandardInput)) snapshot = input.Read(digest_, timing_);
  if (!snapshot) {
    load_error_ = errno;
    return false;
  }
  Hold(kStandardInputName, std::move(snapshot));
  return true;
}

void CHexSource::Hold(const std::string& path, std::shared_ptr<const CHexSnapshot> snapshot) {
  Close();
  path_name_ = path;
  file_name_ = FileNameOf(path_name_);
  load_error_ = 0;
  held_ = true;
  Use(std::move(snapshot));
}

bool CHexSource::TakeSnapshot() {
  if (held_) {
    // The text given is the run's: as after a read, at the end until Rewind.
    load_error_ = 0;
    Use(snapshot_);
    return true;
  }
  if (!named_) {
    load_error_ = EBADF;
    return false;
  }
  CHexFile renewed;
  renewed.set_input(input_);
  errno = 0;
  const bool opened = renewed.Open(path_name_);
  const int open_error = errno;
  if (!opened && !file_.IsOpen() && read_ && NamesNoFile(open_error)) {
    // No handle was kept (KeepOpenBetweenReads), and the name names no file
    // any more: the text as last read is the file as loaded, which is what
    // a kept handle would read now.
    load_error_ = 0;
    Use(snapshot_);
    return true;
  }
  // The text read before (Load's, or the last run's) is let go first, so
  // that a run never holds two copies of a large file at once; a file that
  // cannot be read now leaves no text rather than an older one.
  Use(CHexSnapshot::Empty());
  read_ = false;
  std::shared_ptr<const CHexSnapshot> snapshot;
  errno = open_error;
  if (opened) snapshot = renewed.Read(digest_, timing_);
  if (snapshot) {
    // The handle kept is the one on the file read last.
    if (keep_open_) file_ = std::move(renewed);
  } else if (file_.IsOpen() && errno != kErrorChangedWhileRead) {
    snapshot = file_.Read(digest_, timing_);
  }
  if (!snapshot) {
    load_error_ = errno;
    return false;
  }
  load_error_ = 0;
  read_ = true;
  Use(std::move(snapshot));
  return true;
}

std::string CHexSource::FileName() const { return file_name_; }

std::string CHexSource::PathName() const { return path_name_; }

bool CHexSource::IsOpen() const { return held_ || named_; }

void CHexSource::Close() {
  // The progress total stays that of the file last open, as it always has.
  if (IsOpen()) closed_line_count_ = snapshot_->LineCount();
  file_.Close();
  held_ = false;
  named_ = false;
  read_ = false;
  Use(CHexSnapshot::Empty());
}

bool CHexSource::Rewind() {
  if (!IsOpen()) return false;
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
  return CRecordReader::ParsePairs(std::string_view(text), false, destination, capacity);
}

ImageResult CHexSource::BuildImage() {
  uint32_t lines = 0;
  const ImageResult result = BuildFlashImage(*snapshot_, &image_, &lines);
  records_read_.fetch_add(lines, std::memory_order_relaxed);
  return result;
}

HexSummary CHexSource::Summarize() const {
  if (!IsOpen()) return HexSummary{};
  return SummarizeHex(*snapshot_);
}

uint16_t ImageRangeCrc(const CHexSource& hex, uint64_t start, uint64_t length) {
  return hex.FlashImage().Crc(0, start, length);
}

}  // namespace halvor
