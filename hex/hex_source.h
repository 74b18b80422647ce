#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hex/build_flash_image.h"
#include "hex/flash_image.h"
#include "hex/hex_snapshot.h"
#include "hex/record_reader.h"

namespace halvor {

// What names standard input where a file's name is asked for, and the name
// it goes by once read.
inline constexpr const char* kStandardInputName = "-";

// Asks the operator for a file; nullopt when cancelled.
using FileChooser = std::function<std::optional<std::string>()>;

// The open hex file as a source of records for the program batches and of
// data for the flash image. Everything is read from a snapshot of the file
// (hex_snapshot.h) taken by Load and again by TakeSnapshot.
class CHexSource {
 public:
  CHexSource();
  CHexSource(const CHexSource&) = delete;
  CHexSource& operator=(const CHexSource&) = delete;

  bool Load(const FileChooser& choose);
  bool LoadPath(const std::string& path);  // Load with a chooser that returns `path`
  // Reads standard input whole, once, and holds what it gave (as Hold does,
  // named kStandardInputName): there is no file behind a pipe to read again.
  // A regular file redirected into it is read as LoadPath reads one; a
  // terminal is refused (ENOTTY).
  bool LoadStandardInput();
  // Takes `snapshot`, read from `path` before, as the open file's text
  // without opening or reading anything: the command line reads a file once
  // and every board of its run sends that one version. TakeSnapshot keeps
  // it (there is no file behind it to read again) until the next Load or
  // Close.
  void Hold(const std::string& path, std::shared_ptr<const CHexSnapshot> snapshot);
  // Whether snapshots taken from now on carry the file's SHA-256 (they do
  // unless told otherwise; `image` has no use for it).
  void set_digest(bool digest) { digest_ = digest; }
  // How files are read from now on: their format (by content unless told)
  // and a raw binary's base address.
  void set_input(const InputOptions& input) { input_ = input; }
  // How long a file just written to is waited for (tests shorten it).
  void set_read_timing(const ReadTiming& timing) { timing_ = timing; }
  // Whether a file loaded by its name stays open between its reads, from
  // the next Load on: the platform's way (file_os::KeepOpenBetweenReads)
  // unless told. Tests set the other way to try it where they run.
  void set_keep_open(bool keep_open) { keep_open_ = keep_open; }
  // Why the last Load or TakeSnapshot failed (an errno value or
  // kErrorChangedWhileRead; see DescribeReadFailure), 0 after a success or a
  // cancelled choice.
  int LoadError() const { return load_error_; }
  // Reads the file again from its top into a fresh snapshot, which the
  // records, the line count, the image and the check use from then on; a
  // Program run starts with it, so that a file rebuilt since Load is what
  // gets written. Build tools usually replace a file by renaming a new one
  // over it, which a handle opened before never sees (it keeps the old
  // inode), so the path is opened again. The snapshot before is let go
  // before any read, so only one copy of the text is held. A file that
  // changed while it was read is refused (kErrorChangedWhileRead) and
  // nothing older is sent instead. False when no file is open (the snapshot
  // is as before then) or the file cannot be read (the snapshot is empty
  // then, see LoadError).
  //
  // When the path no longer opens as a regular file (the file was deleted,
  // or something else now has its name), the file it named last is sent as
  // this source still has it, or nothing is (never a mixture, never an
  // empty text for a file):
  // - Where files stay open between reads (POSIX;
  //   file_os::KeepOpenBetweenReads), the handle on the file read last is
  //   held from one read to the next and read again; so it is when the path
  //   opens but its file cannot be read, unless that file changed while read.
  // - Where they do not (Windows, where a build tool's rename over a file
  //   held open would fail), the handle is closed after each read, and the
  //   snapshot as it was last read stays and is sent: the text the held
  //   handle would give, unless the file was also written to in place after
  //   that read and before it went. When the last read failed there is no
  //   such snapshot: refused with the open's reason (ENOENT, EISDIR, ...),
  //   and the session logs it. A path that names a file which cannot be
  //   opened (EACCES: a writer that shares it with no reader, no
  //   permission) is refused as well, as that file may be a new version;
  //   the next run opens it again.
  // Like Load, it leaves the records at the end until Rewind.
  bool TakeSnapshot();
  // What Rewind, ReadRecord, BuildImage and Summarize read; empty when no
  // file is open.
  std::shared_ptr<const CHexSnapshot> Snapshot() const { return snapshot_; }
  std::string FileName() const;
  std::string PathName() const;
  // Whether a file is loaded (by Load or Hold) and not closed since; a
  // failed TakeSnapshot leaves it loaded. Where files are closed between
  // reads (set_keep_open), no handle is open behind it meanwhile.
  bool IsOpen() const;
  void Close();

  bool Rewind();
  // True when no file is open or a read has met the end of the file.
  bool AtEnd() const { return !IsOpen() || records_.AtEnd(); }
  // Bytes of the next record into `destination`, which must hold
  // (maximum - 1) / 2 + 1 bytes; 0 when the next line gives none.
  uint16_t ReadRecord(uint8_t* destination, uint16_t maximum);
  // Pairs of characters of `text` (up to its NUL) as bytes, at most `capacity`.
  static size_t ParseHexPairs(const char* text, uint8_t* destination, size_t capacity);

  // The snapshot's line count, counted when first asked for; with no file
  // open, that of the file open last. The snapshot is replaced only by Load,
  // Hold and TakeSnapshot, on the thread that also asks for progress (or under
  // the engine's request lock).
  uint32_t LineCount() const { return IsOpen() ? snapshot_->LineCount() : closed_line_count_; }
  uint32_t RecordsRead() const { return records_read_.load(std::memory_order_relaxed); }

  ImageResult BuildImage();
  // What the last BuildImage laid out.
  const CFlashImage& FlashImage() const { return image_; }

  // Reads the whole snapshot with the programming rules.
  HexSummary Summarize() const;

 private:
  void Use(std::shared_ptr<const CHexSnapshot> snapshot);

  std::string path_name_;
  std::string file_name_;
  CHexFile file_;  // open between reads only where keep_open_
  std::shared_ptr<const CHexSnapshot> snapshot_;
  CRecordReader records_;
  int load_error_ = 0;
  bool digest_ = true;
  bool held_ = false;   // the text came by Hold: no file is open behind it
  bool named_ = false;  // loaded by its name, which TakeSnapshot opens again
  // snapshot_ is the file as last read by its name (false after a failed
  // TakeSnapshot left it empty)
  bool read_ = false;
  bool keep_open_ = file_os::KeepOpenBetweenReads();
  InputOptions input_;
  ReadTiming timing_;
  uint32_t closed_line_count_ = 0;
  std::atomic<uint32_t> records_read_{0};
  CFlashImage image_;
};

// The image's checksum over [start, start + length) as the device would
// compute it over its flash: the image inside its window, 0xFF outside. The
// image is the one `hex` built last (the verify request's build).
uint16_t ImageRangeCrc(const CHexSource& hex, uint64_t start, uint64_t length);

}  // namespace halvor
