// The file is read once per snapshot: what a run reads no longer depends on
// when the file changes on disk, and a new snapshot sees the file as it is
// now, however it was rebuilt.
#include "hex/hex_snapshot.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "hex/hex_file_os.h"
#include "hex/hex_source.h"
#include "util/bytes.h"
#include "util/temp_file.h"

namespace halvor {
namespace {

using test::Bytes;
using test::WriteFile;

// The first record's bytes, the image's checksum and the line count: enough
// to tell two versions of a file apart.
struct Seen {
  Bytes first;
  uint16_t checksum;
  uint32_t lines;
  bool operator==(const Seen&) const = default;
};

Seen Read(CHexSource& source) {
  Seen seen;
  EXPECT_TRUE(source.Rewind());
  uint8_t out[kRecordBytesMax];
  seen.first = test::Of(out, source.ReadRecord(out, kRecordLineMax));
  seen.checksum = source.BuildImage().checksum;
  seen.lines = source.LineCount();
  return seen;
}

const std::string kOld = ":020000041D00DD\n:0400000001020304F2\n:00000001FF\n";
const std::string kNew = ":020000041D00DD\n:0400000011121314B2\n\n:00000001FF\n";

void Overwrite(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

TEST(HexSnapshot, AFileChangedAfterTheSnapshotChangesNothingRead) {
  const std::string path = WriteFile(kOld);
  CHexSource source;
  ASSERT_TRUE(source.LoadPath(path));
  const Seen before = Read(source);
  Overwrite(path, kNew);  // in place, as a build writing its output does
  EXPECT_EQ(Read(source), before);
  ASSERT_EQ(unlink(path.c_str()), 0);
  EXPECT_EQ(Read(source), before);
}

TEST(HexSnapshot, ANewSnapshotPicksUpTheFileHoweverItWasRebuilt) {
  CHexSource reference;
  ASSERT_TRUE(reference.LoadPath(WriteFile(kNew)));
  const Seen want = Read(reference);
  ASSERT_TRUE(reference.LoadPath(WriteFile(kOld)));
  const Seen old = Read(reference);
  ASSERT_NE(want, old);

  // Rewritten in place.
  {
    const std::string path = WriteFile(kOld);
    CHexSource source;
    ASSERT_TRUE(source.LoadPath(path));
    Overwrite(path, kNew);
    ASSERT_TRUE(source.TakeSnapshot());
    EXPECT_EQ(Read(source), want);
  }
  // Replaced by rename: a new inode, which the handle Load opened never sees.
  {
    const std::string path = WriteFile(kOld);
    CHexSource source;
    ASSERT_TRUE(source.LoadPath(path));
    const std::string fresh = WriteFile(kNew, "rebuilt.hex.new");
    ASSERT_EQ(std::rename(fresh.c_str(), path.c_str()), 0);
    ASSERT_TRUE(source.TakeSnapshot());
    EXPECT_EQ(Read(source), want);
    // The new file is the one held now: gone from its path, it is still read.
    ASSERT_EQ(unlink(path.c_str()), 0);
    ASSERT_TRUE(source.TakeSnapshot());
    EXPECT_EQ(Read(source), want);
  }
  // Deleted, or its name taken by something that is no file: the handle Load
  // opened still reads what it had.
  for (const bool folder : {false, true}) {
    const std::string path = WriteFile(kOld);
    CHexSource source;
    ASSERT_TRUE(source.LoadPath(path));
    ASSERT_EQ(unlink(path.c_str()), 0);
    if (folder) {
      ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    }
    ASSERT_TRUE(source.TakeSnapshot());
    EXPECT_EQ(Read(source), old);
    if (folder) rmdir(path.c_str());
  }
  // No file open: nothing to read.
  CHexSource none;
  EXPECT_FALSE(none.TakeSnapshot());
  EXPECT_FALSE(none.IsOpen());
  EXPECT_EQ(none.Snapshot()->Text(), "");
}

TEST(HexSnapshot, TakeSnapshotStartsFromTheTopAndLeavesTheRecordsForRewind) {
  const std::string path = WriteFile(kOld);
  CHexSource source;
  ASSERT_TRUE(source.LoadPath(path));
  EXPECT_TRUE(source.AtEnd());  // as after Load: the first batch rewinds
  ASSERT_TRUE(source.Rewind());
  uint8_t out[kRecordBytesMax];
  ASSERT_GT(source.ReadRecord(out, kRecordLineMax), 0);
  ASSERT_TRUE(source.TakeSnapshot());
  EXPECT_TRUE(source.AtEnd());
  EXPECT_EQ(source.ReadRecord(out, kRecordLineMax), 0);
  ASSERT_TRUE(source.Rewind());
  EXPECT_EQ(test::Of(out, source.ReadRecord(out, kRecordLineMax)),
            (Bytes{0x02, 0x00, 0x00, 0x04, 0x1D, 0x00, 0xDD}));
}

TEST(HexSnapshot, KnowsTheFilesBytes) {
  const auto empty = CHexSnapshot::FromBytes({});
  EXPECT_EQ(empty->Sha256Hex(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  const std::string raw = "\xEF\xBB\xBF:00000001FF\r\n\x1A  \r\n\x1A";
  const auto s = CHexSnapshot::FromBytes(std::vector<char>(raw.begin(), raw.end()));
  EXPECT_EQ(s->Text(), ":00000001FF\n");
  EXPECT_EQ(s->FileSize(), raw.size());
  EXPECT_TRUE(s->HadByteOrderMark());
  EXPECT_TRUE(s->EndedByCtrlZ());
  EXPECT_FALSE(s->TextAfterCtrlZ());  // blanks and more Ctrl-Z are padding
  const std::string cut = ":00000001FF\n\x1A:0400000001020304F2\n";
  EXPECT_TRUE(CHexSnapshot::FromBytes(std::vector<char>(cut.begin(), cut.end()))->TextAfterCtrlZ());
  const std::string abc = "abc";
  EXPECT_EQ(CHexSnapshot::FromBytes(std::vector<char>(abc.begin(), abc.end()))->Sha256Hex(),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// Each platform's digest (a library's, or the portable one of the browser
// build) against the standard's own examples, with lengths around the block
// size, where the padding takes one block or two.
TEST(HexSnapshot, DigestIsTheStandardSha256) {
  struct Case {
    std::string text;
    const char* sha256;
  } cases[] = {
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",  // 56 bytes: two blocks
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CHexSnapshot::FromBytes(std::vector<char>(c.text.begin(), c.text.end()))->Sha256Hex(),
              c.sha256)
        << c.text.size();
  }
}

TEST(HexFile, RefusesWhatIsNoRegularFileAtOnce) {
  const std::string fifo = testing::TempDir() + "halvor_fifo_" + std::to_string(getpid());
  unlink(fifo.c_str());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string path;
    int error;
  } cases[] = {
      {testing::TempDir(), EISDIR},
      {"/dev/null", EINVAL},
      {fifo, EINVAL},  // would wait for a writer for ever if opened for reading
      {testing::TempDir() + "/halvor-no-such-file.hex", ENOENT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    CHexFile file;
    errno = 0;
    EXPECT_FALSE(file.Open(c.path));
    EXPECT_EQ(errno, c.error);
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(file.Read(), nullptr);
    CHexSource source;
    EXPECT_FALSE(source.LoadPath(c.path));
    EXPECT_EQ(source.LoadError(), c.error);
    EXPECT_FALSE(source.IsOpen());
  }
  EXPECT_EQ(DescribeOpenError(EINVAL), "not a regular file");
  unlink(fifo.c_str());
}

// A writer that rewrites a file in place, the same size, in 4 KiB pieces with
// short pauses, as an editor saving over it or a copy made in place does. It
// notes the longest time between two of its writes: a writer held up for as
// long as the quiet interval looks finished, and then what it has written so
// far is the file as it is.
class CInPlaceWriter {
 public:
  static constexpr size_t kPiece = 4096;

  explicit CInPlaceWriter(const std::string& path) : fd_(open(path.c_str(), O_WRONLY)) {}
  ~CInPlaceWriter() { close(fd_); }

  // Writes `content` over the file piece by piece.
  void Write(const std::string& content) {
    auto last = std::chrono::steady_clock::now();
    for (size_t at = 0; at < content.size(); at += kPiece) {
      if (at > 0) std::this_thread::sleep_for(std::chrono::microseconds(300));
      const size_t n = std::min(kPiece, content.size() - at);
      ASSERT_EQ(pwrite(fd_, content.data() + at, n, static_cast<off_t>(at)),
                static_cast<ssize_t>(n));
      const auto now = std::chrono::steady_clock::now();
      // From before the one write to after the next: the most the file's
      // time can have stood still meanwhile.
      if (at > 0) longest_ = std::max(longest_, now - last);
      last = now;
      ++writes_;
    }
  }
  std::chrono::steady_clock::duration Longest() const { return longest_; }
  int Writes() const { return writes_; }

 private:
  int fd_;
  std::chrono::steady_clock::duration longest_{};
  std::atomic<int> writes_{0};
};

// 64 KiB of one letter per piece, different in each version.
std::string Version(char base) {
  std::string text(16 * CInPlaceWriter::kPiece, ' ');
  for (size_t i = 0; i < text.size(); ++i) {
    text[i] = static_cast<char>(base + (i / CInPlaceWriter::kPiece) % 8);
  }
  return text;
}

const ReadTiming kShortQuiet{&SystemClock(), 20, 1000};  // and 20 ms for the time stamps

TEST(HexFile, AFileRewrittenInPlaceIsReadAsOneVersionOrRefused) {
  const std::string a = Version('a'), b = Version('A');
  const std::string path = WriteFile(a);
  CHexFile file;
  ASSERT_TRUE(file.Open(path));
  int whole = 0;
  for (int run = 0; run < 40; ++run) {
    const std::string& from = run % 2 ? b : a;
    const std::string& to = run % 2 ? a : b;
    CInPlaceWriter writer(path);
    std::thread writing([&] { writer.Write(to); });
    errno = 0;
    const auto snapshot = file.Read(false, kShortQuiet);
    writing.join();
    SCOPED_TRACE(run);
    if (!snapshot) {
      EXPECT_EQ(errno, kErrorChangedWhileRead);
      continue;
    }
    const std::string_view text = snapshot->Text();
    if (text == to) ++whole;
    // Only a writer held up for the whole quiet interval can leave a file
    // that looks finished halfway through.
    if (writer.Longest() < std::chrono::milliseconds(kShortQuiet.quiet_ms)) {
      EXPECT_TRUE(text == from || text == to) << "a mixture of both versions was read";
    }
  }
  EXPECT_GT(whole, 0);
}

TEST(HexFile, AFileThatKeepsChangingIsRefused) {
  const std::string path = WriteFile(Version('a'));
  CHexFile file;
  ASSERT_TRUE(file.Open(path));
  CInPlaceWriter writer(path);
  std::atomic<bool> reading{true};
  std::thread writing([&] {
    for (char base = 'a'; reading; base = base == 'a' ? 'A' : 'a') writer.Write(Version(base));
  });
  // Under way before the read begins: a file not yet touched is quiet.
  while (writer.Writes() == 0) std::this_thread::yield();
  errno = 0;
  const auto snapshot = file.Read(false, ReadTiming{&SystemClock(), 20, 200});
  const int error = errno;
  reading = false;
  writing.join();
  if (writer.Longest() >= std::chrono::milliseconds(20)) {
    GTEST_SKIP() << "the writer was held up long enough to look finished";
  }
  EXPECT_EQ(snapshot, nullptr);
  EXPECT_EQ(error, kErrorChangedWhileRead);
  EXPECT_EQ(DescribeReadFailure("fw.hex", error), "fw.hex changed while it was read");
  EXPECT_EQ(DescribeReadFailure("fw.hex", ENOENT), "cannot open fw.hex: No such file or directory");
}

TEST(HexFile, AFileJustWrittenIsReadOnceItHasBeenLeftAlone) {
  const std::string content = Version('a');
  // Written a moment ago, or stamped ahead of this machine's clock (copied
  // from one whose clock is ahead): either way the time of its last write
  // cannot say that it is finished, and watching it must.
  for (const auto stamp : {std::chrono::seconds(0), std::chrono::seconds(3600)}) {
    SCOPED_TRACE(stamp.count());
    const std::string path = WriteFile("");
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() + stamp);
    CHexSource source;
    source.set_read_timing(kShortQuiet);
    ASSERT_TRUE(source.LoadPath(path));
    EXPECT_EQ(source.Snapshot()->Text(), content);
  }
}

// A clock that moves only when slept on, by as much as the sleep asks: what
// a read waited for, in its own time, however busy the machine is.
class CSleptClock : public CClock {
 public:
  uint32_t NowMs() const override { return now_.load(); }
  std::chrono::nanoseconds ToReal(uint32_t ms) const override {
    now_.fetch_add(ms);
    return std::chrono::nanoseconds(0);
  }
  uint32_t Slept() const { return now_.load(); }

 private:
  mutable std::atomic<uint32_t> now_{0};
};

// What a read waits for follows what can be known about the file: a file
// left alone for longer than the quiet time is read at once, and so is one
// touched just now that nobody holds open for writing (it is read twice
// instead); one that somebody holds open, or where that cannot be asked, is
// waited for for the whole quiet time. Each gives the file's one version.
TEST(HexFile, TheWaitFollowsWhatIsKnownOfTheFile) {
  const std::string content = Version('a');
  struct Case {
    const char* name;
    bool held_for_writing;
    bool look_for_writers;
    uint32_t left_alone_ms;  // real time between the last write and the read
    uint32_t quiet_ms;
    // At most, in the clock's time: the quiet time, the 20 ms the stamps may
    // lag the clock, and a tick of the coarse clock the read starts from.
    uint32_t wait_max_ms;
  } cases[] = {
      {"quiet", false, true, 120, 60, 0},
      {"quiet, held open for writing", true, true, 120, 60, 0},
      {"just written, closed", false, true, 0, 60'000, 0},
      {"just written, held open for writing", true, true, 0, 200, 232},
      {"just written, nobody asked", false, false, 0, 200, 232},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = WriteFile("");
    { std::ofstream(path, std::ios::binary | std::ios::trunc) << content; }
    const auto written = std::chrono::steady_clock::now();
    const int writer = c.held_for_writing ? open(path.c_str(), O_WRONLY) : -1;
    CHexFile file;
    ASSERT_TRUE(file.Open(path));
    const file_os::NativeHandle probe = file_os::OpenRegular(path);
    const file_os::Writers seen = file_os::WritersOf(probe);
    file_os::Close(probe);
    if (seen == file_os::Writers::Unknown && c.look_for_writers && !c.held_for_writing) {
      close(writer);
      GTEST_SKIP() << "this file system does not tell who writes a file";
    }
    EXPECT_EQ(seen, c.held_for_writing ? file_os::Writers::Some : file_os::Writers::None);
    std::this_thread::sleep_for(std::chrono::milliseconds(c.left_alone_ms));
    CSleptClock clock;
    const auto before = std::chrono::steady_clock::now();
    const auto snapshot =
        file.Read(false, ReadTiming{&clock, c.quiet_ms, 3000, c.look_for_writers});
    if (writer >= 0) close(writer);
    ASSERT_NE(snapshot, nullptr);
    EXPECT_EQ(snapshot->Text(), content);
    EXPECT_LE(clock.Slept(), c.wait_max_ms);
    // A file just written is waited for until it is as old as its case
    // asks; on a busy machine part of that passed before the read began, and
    // its time stamp may lag the write by a tick of the system timer.
    if (c.wait_max_ms > 0) {
      const auto gone = std::chrono::duration_cast<std::chrono::milliseconds>(before - written);
      const auto wanted = static_cast<int64_t>(c.quiet_ms) - gone.count();
      EXPECT_GE(static_cast<int64_t>(clock.Slept()), wanted);
    }
  }
}

// Writes `content` to the pipe end `fd` on a thread of its own, then closes
// it; stops early when the reader closes its end.
std::thread WriteThenClose(int fd, const std::string& content) {
  return std::thread([fd, &content] {
    for (size_t at = 0; at < content.size();) {
      const ssize_t n = write(fd, content.data() + at, content.size() - at);
      if (n <= 0) break;
      at += static_cast<size_t>(n);
    }
    close(fd);
  });
}

// Standard input as "-" gives it: a pipe is read to its end, within the
// size limit; a regular file redirected into it is read whole from its top,
// wherever its offset stands, by the same rule as a file opened by name; a
// terminal is refused.
TEST(HexFile, AHandleIsReadByWhatItIs) {
  constexpr uint64_t kLimit = 200'000;  // more than a pipe holds unread
  // The writer of a refused input finds the pipe closed on it.
  const auto sigpipe = std::signal(SIGPIPE, SIG_IGN);
  struct Case {
    const char* name;
    size_t size;
    bool read;
  } cases[] = {
      {"empty", 0, true},
      {"at the limit", kLimit, true},
      {"one byte over", kLimit + 1, false},
      {"far over", 3 * kLimit, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string content(c.size, 'x');
    for (size_t i = 0; i < content.size(); i += 7) content[i] = static_cast<char>('a' + i % 26);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    // Stops when the reader gives up and closes its end.
    std::thread writing = WriteThenClose(ends[1], content);
    CHexFile file;
    file.set_size_max(kLimit);
    const bool opened = file.OpenHandle(ends[0]);
    close(ends[0]);  // the file holds a handle of its own
    if (!opened) {
      // The writer finds the pipe closed and ends; it must not outlive the case.
      writing.join();
      ADD_FAILURE() << "cannot open the pipe: " << std::strerror(errno);
      continue;
    }
    errno = 0;
    const auto snapshot = file.Read(true, kShortQuiet);
    const int error = errno;
    file.Close();
    writing.join();
    if (c.read) {
      ASSERT_NE(snapshot, nullptr) << std::strerror(error);
      EXPECT_TRUE(snapshot->Text() == content);
      EXPECT_EQ(snapshot->FileSize(), c.size);
    } else {
      EXPECT_EQ(snapshot, nullptr);
      EXPECT_EQ(error, EFBIG);
    }
  }

  // A file written just now, its offset at its end as a shell that read it
  // would leave it: read whole once it has been left alone; and refused
  // past the limit before any of it is read.
  const std::string content = Version('a');
  const std::string path = WriteFile("");
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  const int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(lseek(fd, 0, SEEK_END), static_cast<off_t>(content.size()));
  CHexFile file;
  ASSERT_TRUE(file.OpenHandle(fd));
  const auto snapshot = file.Read(false, kShortQuiet);
  ASSERT_NE(snapshot, nullptr);
  EXPECT_EQ(snapshot->Text(), content);
  file.set_size_max(content.size() - 1);
  errno = 0;
  EXPECT_EQ(file.Read(false, kShortQuiet), nullptr);
  EXPECT_EQ(errno, EFBIG);
  close(fd);

  std::signal(SIGPIPE, sigpipe);

  const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
  if (terminal < 0) GTEST_SKIP() << "no pseudo-terminal here";
  errno = 0;
  EXPECT_FALSE(file.OpenHandle(terminal));
  EXPECT_EQ(errno, ENOTTY);
  close(terminal);
}

// A read that waits — for a pipe's next bytes, for a file to fall quiet —
// gives up once its cancel flag is set (a signal reached the program), and
// reads as ever when it is not.
TEST(HexFile, ACancelEndsAReadThatWaits) {
  std::atomic<bool> cancel{false};
  ReadTiming timing = kShortQuiet;
  timing.cancel = &cancel;
  // The flag set a moment into the read: it ends soon after, cancelled.
  auto cancelled_read = [&cancel](CHexFile& file, const ReadTiming& how) {
    cancel.store(false);
    std::thread signal([&cancel] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      cancel.store(true);
    });
    const auto began = std::chrono::steady_clock::now();
    errno = 0;
    EXPECT_EQ(file.Read(false, how), nullptr);
    EXPECT_EQ(errno, ECANCELED);
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10));
    signal.join();
  };

  // A pipe whose writer stays and never ends it.
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  ASSERT_EQ(write(ends[1], ":00000001FF\n", 12), 12);
  CHexFile open;
  ASSERT_TRUE(open.OpenHandle(ends[0]));
  cancelled_read(open, timing);
  open.Close();
  close(ends[0]);
  close(ends[1]);

  // A pipe that ends: read whole, the flag never set.
  cancel.store(false);
  ASSERT_EQ(pipe(ends), 0);
  const std::string content = Version('c');
  std::thread writing = WriteThenClose(ends[1], content);
  CHexFile ending;
  ASSERT_TRUE(ending.OpenHandle(ends[0]));
  close(ends[0]);
  const auto snapshot = ending.Read(false, timing);
  writing.join();
  ASSERT_NE(snapshot, nullptr) << std::strerror(errno);
  EXPECT_TRUE(snapshot->Text() == content);

  // A file written just now and still held open for writing, waited for
  // until it has been quiet long.
  const std::string path = WriteFile("");
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  const int writer = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(writer, 0);
  ReadTiming slow = timing;
  slow.quiet_ms = 20000;
  slow.wait_max_ms = 60000;
  CHexFile file;
  ASSERT_TRUE(file.Open(path));
  cancelled_read(file, slow);
  close(writer);
}

}  // namespace
}  // namespace halvor
