#pragma once
// What the command-line tool asks of the operating system beyond the
// standard library: the terminal, files it writes, the host's name. One
// file per platform (platform_posix.cpp, platform_windows.cpp).
#include <cstdint>
#include <memory>
#include <streambuf>
#include <string>

namespace halvor::cli::platform {

// The process as the program needs it, first thing in main: the arguments
// in UTF-8 (paths included, whatever the system's own encoding), and the
// standard streams writing bytes as they are (a line ends in a plain LF on
// every platform).
void PrepareProcess(int* argc, char*** argv);

// Started with no arguments in a console of its own (double-clicked in
// Explorer, which gives it a console that closes when it ends): says what
// the program is and where the window is, waits for a key and returns true.
// False, having done nothing, anywhere else (a Command Prompt, a script).
bool ExplainWhenStartedAlone(int argc);

// For descriptor `fd` (1 standard output, 2 standard error) when it is a
// console that takes text as UTF-16 (Windows): a buffer that writes the
// program's UTF-8 there as such, so that the console shows every character
// whatever its code page (which is left as it was). Null everywhere else:
// the bytes then go out as they are.
std::unique_ptr<std::streambuf> ConsoleBuffer(int fd);

// Whether standard error is a terminal, and how many columns wide (left as
// it is when not known), for the progress bar.
void LookAtStandardError(bool* terminal, int* width);

// Whether descriptor `fd` (0 standard input, 2 standard error) is a
// terminal or console.
bool IsTerminal(int fd);

// Waits up to `milliseconds` for one byte on descriptor `fd`: 1 with `*c`
// set, 0 when none came in time, -1 at the end of the input or on an error.
int ReadByteWithin(int fd, int milliseconds, char* c);

// Whether `file` can be opened for writing, created when missing, without
// cutting what it holds; a FIFO or pipe with no reader is refused rather
// than waited for. False with `*why` (the system's words) when not.
bool CanOpenForWriting(const std::string& file, std::string* why);

// Whether two existing paths name one file (a link, another spelling).
bool SameFileOnDisk(const std::string& a, const std::string& b);

// Whether a backslash separates the folders of a path here (Windows), so
// that a path printed for a person keeps it as it is. Such a system allows
// no control character in a file's name.
bool BackslashSeparatesPaths();

// This machine's name; "" when unknown.
std::string HostName();

// A file that lines are appended to, as several processes may at once: each
// line in one write placed at the end of the file, then flushed to disk.
// A pipe or a device (a collector reading the lines, /dev/stderr) takes the
// lines as they come: it has no disk to flush them to, and a line it took
// is written.
class CAppendFile {
 public:
  CAppendFile() = default;
  ~CAppendFile();
  CAppendFile(const CAppendFile&) = delete;
  CAppendFile& operator=(const CAppendFile&) = delete;

  // Opens (creates) `path`; false with `*why` when it cannot be.
  bool Open(const std::string& path, std::string* why);
  // Appends `line` (which ends in LF) and waits until it is on disk; false
  // with `*why` when it is not there whole.
  bool Append(const std::string& line, std::string* why);

 private:
  intptr_t handle_ = -1;
  bool on_disk_ = true;  // a file on a disk, which a line is flushed to
};

#ifdef _WIN32
// UTF-8 as the UTF-16 that Windows' wide calls take.
std::wstring Wide(const std::string& text);
#endif

}  // namespace halvor::cli::platform
