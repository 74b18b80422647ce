#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef __EMSCRIPTEN__
#include <emscripten.h>
#endif

#include <cerrno>
#include <csignal>
#include <ctime>

#include "hex/hex_file_os.h"

namespace halvor::file_os {

namespace {

int64_t Nanoseconds(const struct timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

}  // namespace

NativeHandle OpenRegular(const std::string& path) {
  // A look at the name first, so that a device is never opened at all; the
  // descriptor's own type below is what decides, as the name may change
  // between the two.
  struct stat info {};
  if (stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    errno = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
    return kNoHandle;
  }
  // Non-blocking, so that a FIFO put in its place meanwhile cannot make the
  // open wait for a writer.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return kNoHandle;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    const int reason = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
    ::close(fd);
    errno = reason;
    return kNoHandle;
  }
  return fd;
}

void Close(NativeHandle handle) {
  if (handle != kNoHandle) ::close(static_cast<int>(handle));
}

bool Stat(NativeHandle handle, FileState* state) {
  struct stat info {};
  if (fstat(static_cast<int>(handle), &info) != 0) return false;
  state->size = static_cast<uint64_t>(info.st_size);
  state->modified_ns = Nanoseconds(info.st_mtim);
  state->changed_ns = Nanoseconds(info.st_ctim);
  state->volume = static_cast<uint64_t>(info.st_dev);
  state->index = static_cast<uint64_t>(info.st_ino);
  return true;
}

int64_t ReadAt(NativeHandle handle, void* destination, size_t size, uint64_t offset) {
  for (;;) {
    const ssize_t n =
        pread(static_cast<int>(handle), destination, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

Writers WritersOf(NativeHandle handle) {
#if defined(__EMSCRIPTEN__)
  // In the page the files live in its own memory, and only its own streams
  // write them: whether one that writes this file is open says it all. On
  // node's file system (NODERAWFS, the tests) other processes may write it.
  // clang-format off
  const int seen = EM_ASM_INT({
    if (typeof FS == 'undefined' || !FS.getStream) return 2;
    var stream = FS.getStream($0);
    if (!stream || typeof stream.nfd != 'undefined') return 2;
    for (var i = 0; i < FS.streams.length; ++i) {
      var other = FS.streams[i];
      if (other && other.node == stream.node && (other.flags & 3) != 0) return 1;
    }
    return 0;
  }, static_cast<int>(handle));
  // clang-format on
  return seen == 0 ? Writers::None : seen == 1 ? Writers::Some : Writers::Unknown;
#elif defined(F_SETLEASE)
  // A read lease is granted only while no descriptor on the file is open
  // for writing, and taken back at once. While it is held, an open for
  // writing waits for it and this process is signalled: with SIGURG, whose
  // default is to be ignored, not SIGIO, whose default ends the process.
  // Not for a file of someone else's (EACCES) or on a file system without
  // leases (EINVAL): Unknown.
  const int fd = static_cast<int>(handle);
  if (fcntl(fd, F_SETSIG, SIGURG) != 0) return Writers::Unknown;
  if (fcntl(fd, F_SETLEASE, F_RDLCK) != 0) {
    return errno == EAGAIN ? Writers::Some : Writers::Unknown;
  }
  fcntl(fd, F_SETLEASE, F_UNLCK);
  return Writers::None;
#else
  (void)handle;
  return Writers::Unknown;
#endif
}

#if defined(__linux__) && !defined(__EMSCRIPTEN__)
// Linux stamps files from its coarse clock, which moves once a timer tick:
// reading that one tells exactly whether a write now would get a new time.
int64_t FileClockNowNs() {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return Nanoseconds(now);
}
const int64_t kStampLagNs = 0;
#else
// Elsewhere the stamps may lag the precise clock by a tick (20 ms at most).
// (Emscripten's C library names the coarse clock, but its clock_gettime
// does not know it.)
int64_t FileClockNowNs() {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  return Nanoseconds(now);
}
const int64_t kStampLagNs = 20'000'000;
#endif

bool KeepOpenBetweenReads() { return true; }

NativeHandle Duplicate(NativeHandle handle) {
  const int fd = fcntl(static_cast<int>(handle), F_DUPFD_CLOEXEC, 0);
  return fd < 0 ? kNoHandle : fd;
}

bool KindOf(NativeHandle handle, HandleKind* kind) {
  struct stat info {};
  if (fstat(static_cast<int>(handle), &info) != 0) return false;
  if (S_ISREG(info.st_mode)) {
    *kind = HandleKind::Regular;
  } else if (isatty(static_cast<int>(handle)) == 1) {
    *kind = HandleKind::Terminal;
  } else {
    *kind = HandleKind::Stream;
  }
  return true;
}

int64_t ReadNext(NativeHandle handle, void* destination, size_t size) {
  const int fd = static_cast<int>(handle);
  for (;;) {
    const ssize_t n = read(fd, destination, size);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    // A stream handed over non-blocking is waited on all the same: its
    // writer may simply be slower than this reader.
    if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, -1) < 0 && errno != EINTR) return -1;
  }
}

}  // namespace halvor::file_os
