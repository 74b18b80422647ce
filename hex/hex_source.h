#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "hex/text_reader.h"

namespace halvor {

// Image window of the target's program flash.
inline constexpr uint32_t kImageBase = 0x9D000000u;
inline constexpr uint32_t kImageSize = 0x500000u;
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

// The open hex file as a source of records for the program batches and of
// data for the flash image.
class CHexSource {
 public:
  CHexSource();
  CHexSource(const CHexSource&) = delete;
  CHexSource& operator=(const CHexSource&) = delete;

  bool Load(const FileChooser& choose);
  bool LoadPath(const std::string& path);  // Load with a chooser that returns `path`
  std::string FileName() const;
  std::string PathName() const;
  bool IsOpen() const;
  void Close();

  bool Rewind();
  // True when no file is open or a read has met the end of the file.
  bool AtEnd() const { return !file_.IsOpen() || file_.AtEnd(); }
  // Bytes of the next record into `destination`, which must hold
  // (maximum - 1) / 2 + 1 bytes; 0 when the next line gives none.
  uint16_t ReadRecord(uint8_t* destination, uint16_t maximum);
  // Pairs of characters of `text` (up to its NUL) as bytes, at most `capacity`.
  static size_t ParseHexPairs(const char* text, uint8_t* destination, size_t capacity);

  uint32_t LineCount() const { return line_count_.load(std::memory_order_relaxed); }
  uint32_t RecordsRead() const { return records_read_.load(std::memory_order_relaxed); }

  ImageResult BuildImage();
  const std::vector<uint8_t>& FlashImage() const { return image_; }

  // Reads the whole file with the programming rules; moves the file position.
  HexSummary Summarize();

 private:
  std::string path_name_;
  std::string file_name_;
  CTextReader file_;
  std::atomic<uint32_t> line_count_{0};
  std::atomic<uint32_t> records_read_{0};
  char line_[1000] = {};
  std::vector<uint8_t> scratch_;
  std::vector<uint8_t> image_;
};

}  // namespace halvor
