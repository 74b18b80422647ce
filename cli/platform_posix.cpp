#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli/platform.h"

namespace halvor::cli::platform {

void PrepareProcess(int*, char***) {
  // A standard stream that was closed (`>&-`, `2>&-`, a daemon that closed
  // them) would be the number the next open gets: the audit file would then
  // take descriptor 1 or 2, and log lines and errors would be written into
  // it. Each closed one is opened on /dev/null first, before anything else
  // is opened.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (null >= 0 && null != fd) {
      dup2(null, fd);
      close(null);
    }
  }
}

std::unique_ptr<std::streambuf> ConsoleBuffer(int) { return nullptr; }

// A terminal program here is started from a terminal, which stays open.
bool ExplainWhenStartedAlone(int) { return false; }

void LookAtStandardError(bool* terminal, int* width) {
  *terminal = isatty(STDERR_FILENO) == 1;
  winsize size{};
  if (*terminal && ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
    *width = size.ws_col;
  }
}

bool IsTerminal(int fd) { return isatty(fd) == 1; }

int ReadByteWithin(int fd, int milliseconds, char* c) {
  pollfd p{fd, POLLIN, 0};
  const int ready = poll(&p, 1, milliseconds);
  if (ready < 0) return errno == EINTR ? 0 : -1;
  if (ready == 0) return 0;
  const ssize_t got = read(fd, c, 1);
  if (got < 0) return errno == EINTR ? 0 : -1;
  return got == 1 ? 1 : -1;
}

bool CanOpenForWriting(const std::string& file, std::string* why) {
  const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) {
    *why = std::strerror(errno);
    return false;
  }
  close(fd);
  return true;
}

bool SameFileOnDisk(const std::string& a, const std::string& b) {
  struct stat first {
  }, second{};
  return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

bool BackslashSeparatesPaths() { return false; }

std::string HostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

CAppendFile::~CAppendFile() {
  if (handle_ >= 0) close(static_cast<int>(handle_));
}

bool CAppendFile::Open(const std::string& path, std::string* why) {
  // Non-blocking only for the open itself: a FIFO without a reader is
  // refused instead of waited for.
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) {
    *why = std::strerror(errno);
    return false;
  }
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  struct stat info {};
  on_disk_ = fstat(fd, &info) != 0 || S_ISREG(info.st_mode);
  handle_ = fd;
  return true;
}

bool CAppendFile::Append(const std::string& line, std::string* why) {
  const int fd = static_cast<int>(handle_);
  if (!on_disk_) {
    // A pipe takes a line of up to PIPE_BUF bytes in one piece, and a longer
    // one in as many as it needs; nothing to flush.
    for (size_t done = 0; done < line.size();) {
      const ssize_t n = write(fd, line.data() + done, line.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        *why = std::strerror(n < 0 ? errno : EIO);
        return false;
      }
      done += static_cast<size_t>(n);
    }
    return true;
  }
  // One write: with O_APPEND the kernel places the whole line at the end of
  // the file, whoever else appends at the same moment.
  ssize_t written;
  do {
    written = write(fd, line.data(), line.size());
  } while (written < 0 && errno == EINTR);
  int reason = errno;
  if (written == static_cast<ssize_t>(line.size())) {
    if (fsync(fd) == 0) return true;
    reason = errno;
  } else if (written > 0) {
    reason = ENOSPC;  // a short write to a regular file: the disk is full
    // End the torn line, if there is room for that much, so that the lines
    // other runs append after it still parse.
    [[maybe_unused]] const ssize_t ended = write(fd, "\n", 1);
  } else if (written == 0) {
    reason = ENOSPC;
  }
  *why = std::strerror(reason);
  return false;
}

}  // namespace halvor::cli::platform
