#pragma once
// The few calls on an open file that differ between platforms: open a
// regular file, look at it, read from an offset. The rule for when a read is
// one version of the file (hex_file.cpp) is written once over these.
#include <cstddef>
#include <cstdint>
#include <string>

namespace halvor::file_os {

// A file descriptor on POSIX, a HANDLE on Windows.
using NativeHandle = intptr_t;
inline constexpr NativeHandle kNoHandle = -1;

// What a look at an open file tells about its content without reading it.
// Times are nanoseconds on the clock file systems stamp files with.
struct FileState {
  uint64_t size = 0;
  int64_t modified_ns = 0;
  // When anything about the file last changed (its content, or its times set
  // back by a copy that keeps them), where the platform records it; else the
  // modification time.
  int64_t changed_ns = 0;
  // Which file it is: device (volume) and inode (file index).
  uint64_t volume = 0;
  uint64_t index = 0;
  bool operator==(const FileState&) const = default;
};

// Opens `path` for reading when it names a regular file. On failure errno
// tells why: EISDIR for a folder, EINVAL for any other kind of file, or the
// open call's own.
NativeHandle OpenRegular(const std::string& path);
void Close(NativeHandle handle);
// False with errno set when the file cannot be looked at.
bool Stat(NativeHandle handle, FileState* state);
// Up to `size` bytes from `offset`: how many were read (0 at the end of the
// file), or -1 with errno set.
int64_t ReadAt(NativeHandle handle, void* destination, size_t size, uint64_t offset);
// Whether anyone holds the file open for writing: Unknown where the system
// cannot tell (or will not tell this process). A file nobody writes to is
// not in the middle of being rewritten.
enum class Writers { None, Some, Unknown };
Writers WritersOf(NativeHandle handle);
// The time now on the clock files are stamped with: a file written from now
// on gets a time of at least this, less kStampLagNs.
int64_t FileClockNowNs();
extern const int64_t kStampLagNs;
// Whether a file read by its name may stay open between its reads without
// getting in anyone's way. POSIX lets an open file be renamed over or
// deleted, and the handle goes on reading what it had. Windows (and wine)
// refuses to rename a file over one that a handle holds open, even one
// opened with FILE_SHARE_DELETE, so a build tool that replaces the loaded
// file that way would fail: there the file is closed after each read and
// opened by its name again for the next.
bool KeepOpenBetweenReads();

// Standard input, which a command reads its file from when told "-".
inline constexpr NativeHandle kStandardInput = 0;
// What an open handle is: a regular file is read as one opened by name is;
// a terminal is never read (nobody types firmware); anything else (a pipe, a
// socket, a device) is read as a stream, once, to its end.
enum class HandleKind { Regular, Terminal, Stream };
// A handle of its own on the file `handle` is open on, which stays open; or
// kNoHandle with errno set.
NativeHandle Duplicate(NativeHandle handle);
// False with errno set when the handle cannot be looked at.
bool KindOf(NativeHandle handle, HandleKind* kind);
// Up to `size` bytes from where the stream stands, waiting for them: how
// many were read (0 at its end), or -1 with errno set.
int64_t ReadNext(NativeHandle handle, void* destination, size_t size);

}  // namespace halvor::file_os
