// When a read of the open file counts as one version of it. The calls on the
// file itself are the platform's (hex_file_os.h).
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "hex/hex_snapshot.h"

namespace halvor {

namespace {

using file_os::FileState;

// A second read compares in pieces of this size instead of holding the file
// twice.
constexpr size_t kComparePiece = 64 * 1024;
// The longest tick of the system timer (100 Hz), and then some.
constexpr uint32_t kStampTickMs = 20;

enum class ReadOutcome { Read, Changed, Failed };

// How far apart two writes can be and still give this file the same time
// stamp: from the digits the file system keeps (whole seconds, and FAT's
// two; hundredths; ...), plus how far the stamps may lag the file clock.
int64_t StampGrainNs(const FileState& state) {
  int64_t grain = 1;
  while (grain < 1'000'000'000 && state.modified_ns % (grain * 10) == 0 &&
         state.changed_ns % (grain * 10) == 0) {
    grain *= 10;
  }
  if (grain == 1'000'000'000) grain *= 2;
  return grain + file_os::kStampLagNs;
}

// The whole file, which looked like `before` when the read began. Unless
// `compare`, one read: kept when the file looks the same after it, which
// proves nothing was written meanwhile only when the file's times lay further
// back than their grain when the read began (a write during it would have
// stamped it anew). With `compare` the file is read a second time and must
// give every byte again.
ReadOutcome ReadWhole(file_os::NativeHandle handle, const FileState& before, uint64_t size_max,
                      bool compare, CLargeBuffer* out) {
  // One byte more than the size, so a file that has not grown ends in the
  // first pass.
  CLargeBuffer bytes(static_cast<size_t>(before.size) + 1);
  size_t filled = 0;
  for (;;) {
    if (filled == bytes.size()) {
      if (bytes.size() > size_max) {
        errno = EFBIG;
        return ReadOutcome::Failed;
      }
      CLargeBuffer larger(bytes.size() * 2);
      std::memcpy(larger.data(), bytes.data(), filled);
      bytes = std::move(larger);
    }
    const int64_t n = file_os::ReadAt(handle, bytes.data() + filled, bytes.size() - filled, filled);
    if (n < 0) return ReadOutcome::Failed;
    if (n == 0) break;
    filled += static_cast<size_t>(n);
  }
  FileState after;
  if (!file_os::Stat(handle, &after)) return ReadOutcome::Failed;
  if (after != before || filled != after.size) return ReadOutcome::Changed;

  // A file touched within the grain of its times may have been written
  // during the read without a new stamp: the second read must give every
  // byte again, and nothing after them.
  if (compare) {
    std::vector<char> piece(std::min(kComparePiece, filled + 1));
    for (size_t at = 0; at <= filled;) {
      const int64_t n = file_os::ReadAt(handle, piece.data(), piece.size(), at);
      if (n < 0) return ReadOutcome::Failed;
      const auto got = static_cast<size_t>(n);
      if (got > filled - at || std::memcmp(piece.data(), bytes.data() + at, got) != 0) {
        return ReadOutcome::Changed;
      }
      if (got == 0) {
        if (at != filled) return ReadOutcome::Changed;
        break;
      }
      at += got;
    }
    if (!file_os::Stat(handle, &after)) return ReadOutcome::Failed;
    if (after != before) return ReadOutcome::Changed;
  }
  bytes.Truncate(filled);
  *out = std::move(bytes);
  return ReadOutcome::Read;
}

// How long a read that may be cancelled waits at a time before it looks at
// the flag again.
constexpr int kCancelLookMs = 100;

bool Cancelled(const ReadTiming& timing) {
  if (timing.cancel == nullptr || !timing.cancel->load()) return false;
  errno = ECANCELED;
  return true;
}

// A stream from where it stands to its end. One byte more than the limit
// is room enough to tell that it is too large. `abandoned`, when given and
// set, ends the read after the piece it waits for.
bool ReadStreamWhole(file_os::NativeHandle handle, uint64_t size_max, CLargeBuffer* out,
                     const std::atomic<bool>* abandoned = nullptr) {
  const uint64_t room = size_max + 1;
  CLargeBuffer bytes(static_cast<size_t>(std::min<uint64_t>(kComparePiece, room)));
  size_t filled = 0;
  for (;;) {
    if (filled == bytes.size()) {
      if (filled >= room) {
        errno = EFBIG;
        return false;
      }
      CLargeBuffer larger(static_cast<size_t>(std::min<uint64_t>(uint64_t{filled} * 2, room)));
      std::memcpy(larger.data(), bytes.data(), filled);
      bytes = std::move(larger);
    }
    const int64_t n = file_os::ReadNext(handle, bytes.data() + filled, bytes.size() - filled);
    if (n < 0) return false;
    if (n == 0) break;
    if (abandoned != nullptr && abandoned->load()) {
      errno = ECANCELED;
      return false;
    }
    filled += static_cast<size_t>(n);
  }
  bytes.Truncate(filled);
  *out = std::move(bytes);
  return true;
}

// A stream's read that a cancel ends. No platform lets every kind of stream
// be asked whether bytes wait in it (a pipe that wine hands a Windows
// program cannot be), so the read runs on a thread of its own, on a handle
// of its own, and this one waits for it, looking at the flag: cancelled, it
// leaves that thread to end when its stream next gives something (or with
// the program), owning all it uses.
bool ReadStream(file_os::NativeHandle handle, uint64_t size_max, const ReadTiming& timing,
                CLargeBuffer* out) {
  if (timing.cancel == nullptr) return ReadStreamWhole(handle, size_max, out);
  struct Shared {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    bool read = false;
    int error = 0;
    CLargeBuffer bytes;
    std::atomic<bool> abandoned{false};
  };
  const file_os::NativeHandle own = file_os::Duplicate(handle);
  if (own == file_os::kNoHandle) return ReadStreamWhole(handle, size_max, out);
  auto shared = std::make_shared<Shared>();
  try {
    std::thread([shared, own, size_max] {
      CLargeBuffer bytes;
      errno = 0;
      const bool read = ReadStreamWhole(own, size_max, &bytes, &shared->abandoned);
      const int error = errno;
      file_os::Close(own);
      const std::lock_guard<std::mutex> lock(shared->mutex);
      shared->read = read;
      shared->error = error;
      shared->bytes = std::move(bytes);
      shared->done = true;
      shared->ended.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    // No thread for it: read here, as a read that no cancel ends.
    file_os::Close(own);
    return ReadStreamWhole(handle, size_max, out);
  }
  std::unique_lock<std::mutex> lock(shared->mutex);
  while (!shared->done) {
    if (Cancelled(timing)) {
      shared->abandoned.store(true);
      return false;
    }
    shared->ended.wait_for(lock, std::chrono::milliseconds(kCancelLookMs));
  }
  errno = shared->error;
  if (!shared->read) return false;
  *out = std::move(shared->bytes);
  return true;
}

}  // namespace

CHexFile::~CHexFile() { Close(); }

CHexFile::CHexFile(CHexFile&& other) noexcept
    : handle_(std::exchange(other.handle_, file_os::kNoHandle)),
      stream_(other.stream_),
      size_max_(other.size_max_) {}

CHexFile& CHexFile::operator=(CHexFile&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = std::exchange(other.handle_, file_os::kNoHandle);
    stream_ = other.stream_;
    size_max_ = other.size_max_;
  }
  return *this;
}

bool CHexFile::Open(const std::string& path) {
  const file_os::NativeHandle handle = file_os::OpenRegular(path);
  if (handle == file_os::kNoHandle) return false;
  Close();
  handle_ = handle;
  stream_ = false;
  return true;
}

bool CHexFile::OpenHandle(file_os::NativeHandle handle) {
  file_os::HandleKind kind{};
  if (!file_os::KindOf(handle, &kind)) return false;
  if (kind == file_os::HandleKind::Terminal) {
    errno = ENOTTY;
    return false;
  }
  const file_os::NativeHandle own = file_os::Duplicate(handle);
  if (own == file_os::kNoHandle) return false;
  Close();
  handle_ = own;
  stream_ = kind == file_os::HandleKind::Stream;
  return true;
}

void CHexFile::Close() {
  file_os::Close(handle_);
  handle_ = file_os::kNoHandle;
}

std::shared_ptr<const CHexSnapshot> CHexFile::Read(bool digest, const ReadTiming& timing) const {
  if (handle_ == file_os::kNoHandle) {
    errno = EBADF;
    return nullptr;
  }
  if (stream_) {
    CLargeBuffer bytes;
    if (!ReadStream(handle_, size_max_, timing, &bytes)) return nullptr;
    return CHexSnapshot::FromBuffer(std::move(bytes), digest, input_);
  }
  const CClock& clock = *timing.clock;
  const uint32_t began = clock.NowMs();
  const int64_t began_ns = file_os::FileClockNowNs();
  const int64_t tick_ns = int64_t{kStampTickMs} * 1'000'000;
  // Enough to be sure: the time a file is stamped with lags the clock it is
  // read from by up to one tick of the system timer.
  const int64_t settle_ns = int64_t{timing.quiet_ms} * 1'000'000 + tick_ns;
  // Bounded by the number of looks as well as by the clock, so a clock that
  // stands still cannot keep it waiting.
  const uint32_t looks = 2 * timing.wait_max_ms + 4;
  FileState watched;  // the file as it looked one wait ago
  bool watching = false;
  for (uint32_t look = 0;; ++look) {
    // The time first: a pause between the two must not make the file look
    // older than it is.
    const int64_t stamp_now_ns = file_os::FileClockNowNs();
    FileState now;
    if (!file_os::Stat(handle_, &now)) return nullptr;
    if (now.size > size_max_) {
      errno = EFBIG;
      return nullptr;
    }
    // Touched within the grain of its times: a write during the read might
    // leave them as they are. Told on the clock the stamps come from, as it
    // stands now, and by the change time too: a copy that keeps the times
    // sets the modification time back, never the change time.
    const bool racy = stamp_now_ns - std::max(now.modified_ns, now.changed_ns) < StampGrainNs(now);
    // How long since it was last written, on `clock` from the read's start
    // on, so that a clock that runs fast (tests, fuzzing) shortens the wait
    // and changes nothing else. A writer sets the modification time with
    // every write; one that sets it back does so when it is done.
    const int64_t age = began_ns - now.modified_ns + int64_t{clock.NowMs() - began} * 1'000'000;
    int64_t wait_ns = settle_ns;
    bool read = false;
    bool compare = false;
    bool unwritten = false;
    if (stamp_now_ns - now.modified_ns >= -tick_ns) {
      // Left alone long enough that a rewrite in pieces would have gone on
      // meanwhile; or held open for writing by nobody, so that no rewrite
      // is under way at all.
      const bool settled = age >= settle_ns;
      unwritten = !settled && timing.look_for_writers &&
                  file_os::WritersOf(handle_) == file_os::Writers::None;
      if (settled || unwritten) {
        read = true;
        compare = racy;
      } else {
        wait_ns = settle_ns - std::max<int64_t>(age, 0);
      }
    } else {
      // Stamped ahead of this machine's clock (copied from one whose clock
      // is ahead): only watching it for as long can tell.
      read = compare = watching && now == watched;
    }
    if (read) {
      CLargeBuffer bytes;
      ReadOutcome outcome = ReadWhole(handle_, now, size_max_, compare, &bytes);
      // Nobody may have begun to write it meanwhile either.
      if (outcome == ReadOutcome::Read && unwritten &&
          file_os::WritersOf(handle_) != file_os::Writers::None) {
        outcome = ReadOutcome::Changed;
      }
      switch (outcome) {
        case ReadOutcome::Read:
          return CHexSnapshot::FromBuffer(std::move(bytes), digest, input_);
        case ReadOutcome::Failed:
          return nullptr;
        case ReadOutcome::Changed:
          // Written to just now: the next look sees how recently.
          wait_ns = tick_ns;
          break;
      }
    }
    const auto wait_ms = static_cast<uint32_t>(std::max<int64_t>(wait_ns / 1'000'000 + 1, 1));
    const uint32_t waited = clock.NowMs() - began;
    if (look + 1 >= looks || waited + wait_ms > timing.wait_max_ms + kStampTickMs) {
      // Never the last read anyway: it may hold half of each version.
      errno = kErrorChangedWhileRead;
      return nullptr;
    }
    watched = now;
    watching = true;
    if (timing.cancel == nullptr) {
      clock.SleepMs(wait_ms);
      continue;
    }
    for (uint32_t slept = 0; slept < wait_ms; slept += kCancelLookMs) {
      if (Cancelled(timing)) return nullptr;
      clock.SleepMs(std::min<uint32_t>(wait_ms - slept, kCancelLookMs));
    }
  }
}

}  // namespace halvor
