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

#include "hex/flash_image.h"
#include "hex/hex_snapshot.h"
#include "hex/text_reader.h"

namespace halvor {

// Data records at or above this address are not part of the image.
inline constexpr uint32_t kImageSkipFrom = 0x9FC00000u;

// Line limit of a record read: a record line of up to 993 characters before
// its line break is read whole.
inline constexpr uint16_t kRecordLineMax = 995;
// Bytes that one record read can produce at that limit.
inline constexpr size_t kRecordBytesMax = (kRecordLineMax - 1) / 2 + 1;  // 497

struct ImageResult {
  uint32_t start = 0;
  uint32_t length = 0;
  uint16_t checksum = 0;
};

// What a file holds, for deciding before an erase whether there is anything
// to program at all.
struct HexSummary {
  uint32_t records = 0;         // lines that give record bytes
  bool data_in_window = false;  // some data record places a byte inside the image window
};

// Asks the operator for a file; nullopt when cancelled.
using FileChooser = std::function<std::optional<std::string>()>;

// Hands out the records of a snapshot's text one line at a time, as the
// program batches send them.
class CRecordReader {
 public:
  explicit CRecordReader(std::string_view text = {}) : text_(text) {}

  void Reset(std::string_view text) { text_.Reset(text); }
  void Rewind() { text_.Rewind(); }
  void ToEnd() { text_.ToEnd(); }
  bool AtEnd() const { return text_.AtEnd(); }
  // Reads the next line, at most maximum - 1 characters of it (see
  // CHexSource::ReadRecord). False when nothing could be read or the line
  // does not start with ':'; otherwise true, with the number of bytes its
  // digit pairs gave (possibly 0) in `*count`.
  bool Read(uint8_t* destination, uint16_t maximum, uint16_t* count);

 private:
  // The longest read, as the line buffer records were once read into.
  static constexpr size_t kLineMax = 1000;

  CTextReader text_;
};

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
  // Whether snapshots taken from now on carry the file's SHA-256 (they do
  // unless told otherwise; `image` has no use for it).
  void set_digest(bool digest) { digest_ = digest; }
  // How files are read from now on: their format (by content unless told)
  // and a raw binary's base address.
  void set_input(const InputOptions& input) { input_ = input; }
  // How long a file just written to is waited for (tests shorten it).
  void set_read_timing(const ReadTiming& timing) { timing_ = timing; }
  // Why the last Load or TakeSnapshot failed (an errno value or
  // kErrorChangedWhileRead; see DescribeReadFailure), 0 after a success or a
  // cancelled choice.
  int LoadError() const { return load_error_; }
  // Reads the file again from its top into a fresh snapshot, which the
  // records, the line count, the image and the check use from then on; a
  // Program run starts with it, so that a file rebuilt since Load is what
  // gets written. Build tools usually replace a file by renaming a new one
  // over it, which the handle Load opened never sees (it keeps the old
  // inode), so the path is opened again when it still names a regular file,
  // and that file is held from then on; otherwise (the file was deleted, or
  // something else now has its name) the handle Load opened is read. The
  // snapshot before is let go before the read, so only one copy of the text
  // is held. False when no file is open (the snapshot is as before then) or
  // neither can be read (the snapshot is empty then, see LoadError). A file
  // that changed while it was read is refused (kErrorChangedWhileRead)
  // rather than read through the other handle. Like
  // Load, it leaves the records at the end until Rewind.
  bool TakeSnapshot();
  // What Rewind, ReadRecord, BuildImage and Summarize read; empty when no
  // file is open.
  std::shared_ptr<const CHexSnapshot> Snapshot() const { return snapshot_; }
  std::string FileName() const;
  std::string PathName() const;
  bool IsOpen() const;
  void Close();

  bool Rewind();
  // True when no file is open or a read has met the end of the file.
  bool AtEnd() const { return !file_.IsOpen() || records_.AtEnd(); }
  // Bytes of the next record into `destination`, which must hold
  // (maximum - 1) / 2 + 1 bytes; 0 when the next line gives none.
  uint16_t ReadRecord(uint8_t* destination, uint16_t maximum);
  // Pairs of characters of `text` (up to its NUL) as bytes, at most `capacity`.
  static size_t ParseHexPairs(const char* text, uint8_t* destination, size_t capacity);

  // The snapshot's line count, counted when first asked for; with no file
  // open, that of the file open last. The snapshot is replaced only by Load
  // and TakeSnapshot, on the thread that also asks for progress (or under
  // the engine's request lock).
  uint32_t LineCount() const {
    return file_.IsOpen() ? snapshot_->LineCount() : closed_line_count_;
  }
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
  CHexFile file_;
  std::shared_ptr<const CHexSnapshot> snapshot_;
  CRecordReader records_;
  int load_error_ = 0;
  bool digest_ = true;
  InputOptions input_;
  ReadTiming timing_;
  uint32_t closed_line_count_ = 0;
  std::atomic<uint32_t> records_read_{0};
  CFlashImage image_;
};

// What Program reads of `snapshot` before it sends anything: whether there
// is anything to program at all.
HexSummary SummarizeHex(const CHexSnapshot& snapshot);

// Lays the data records of `snapshot` into `image`, cleared first, and returns
// the verification range and checksum. `*record_lines` gets the number of ':'
// lines parsed.
ImageResult BuildFlashImage(const CHexSnapshot& snapshot, CFlashImage* image,
                            uint32_t* record_lines);

}  // namespace halvor
