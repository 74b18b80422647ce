#include "hex/text_reader.h"

#include <sys/stat.h>

#include <cerrno>

namespace halvor {

namespace {
constexpr int kCtrlZ = 0x1A;
}  // namespace

CTextReader::~CTextReader() { Close(); }

bool CTextReader::Open(const std::string& path) {
  Close();
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  // Only a regular file can be counted, rewound and read again: a directory
  // gives nothing but errors, and a pipe or a device may never end.
  struct stat info {};
  if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode)) {
    const int reason = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
    std::fclose(file);
    errno = reason;
    return false;
  }
  file_ = file;
  at_end_ = false;
  return true;
}

void CTextReader::Close() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  at_end_ = false;
}

bool CTextReader::AtEnd() const { return file_ == nullptr || at_end_; }

bool CTextReader::Rewind() {
  if (file_ == nullptr) return false;
  // fseek also drops a character pushed back by Get.
  if (std::fseek(file_, 0, SEEK_SET) != 0) return false;
  std::clearerr(file_);
  at_end_ = false;
  return true;
}

int CTextReader::Get() {
  if (file_ == nullptr || at_end_) return EOF;
  int c = std::getc(file_);
  if (c == '\r') {
    // Only a CR directly before an LF belongs to a line break.
    const int next = std::getc(file_);
    if (next == '\n') return '\n';
    if (next != EOF) std::ungetc(next, file_);
    return '\r';
  }
  // A read error ends the file as the end itself does: nothing more can come.
  if (c == EOF || c == kCtrlZ) {
    at_end_ = true;
    return EOF;
  }
  return c;
}

size_t CTextReader::ReadLine(char* buffer, size_t maximum) {
  if (maximum == 0) return 0;
  size_t count = 0;
  while (count + 1 < maximum) {
    const int c = Get();
    if (c == EOF) break;
    buffer[count++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  buffer[count] = '\0';
  if (maximum == 1) return 0;
  return count;
}

}  // namespace halvor
