#pragma once
#include <cstddef>
#include <cstdio>
#include <string>

namespace halvor {

// Reads a file the way C's text mode does on the platform the hex files come
// from: CR LF reads as LF, a lone CR stays, 0x1A ends the file. ReadLine has
// fgets' limits; a NUL byte is kept in the line (parsing stops at it).
class CTextReader {
 public:
  CTextReader() = default;
  ~CTextReader();
  CTextReader(const CTextReader&) = delete;
  CTextReader& operator=(const CTextReader&) = delete;

  bool Open(const std::string& path);
  void Close();
  bool IsOpen() const { return file_ != nullptr; }
  // True once a read has met the end of the file (as feof).
  bool AtEnd() const;
  // Back to the start; clears the end-of-file state.
  bool Rewind();
  // Reads up to maximum - 1 characters or through the next LF into `buffer`
  // and NUL-terminates it. Returns the characters read; 0 when nothing could
  // be read (end of file, or maximum < 2).
  size_t ReadLine(char* buffer, size_t maximum);

 private:
  int Get();  // next translated character or EOF

  std::FILE* file_ = nullptr;
  bool at_end_ = false;
};

}  // namespace halvor
