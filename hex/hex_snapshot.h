#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/large_buffer.h"
#include "hex/hex_file_os.h"
#include "hex/input_format.h"

namespace halvor {

class CConvertedInput;

// A hex file as read at one moment, whole, into memory. The records of a
// program run, its progress total, both verification checksums and the file
// check all read one snapshot, so a file that changes on disk meanwhile can
// never give a mixture of two versions.
//
// The text is kept in one buffer, translated in place from the raw bytes by
// the text-mode rules of the platform the hex files come from: CR LF reads as
// LF, a lone CR stays, and 0x1A (Ctrl-Z) ends the file. A UTF-8 byte-order
// mark at the very start is dropped: it belongs to no record.
class CHexSnapshot {
 public:
  // Takes over the raw bytes of a file. Without `digest` the SHA-256 is left
  // out (all zero bytes): a file that is only looked at, never reported on,
  // need not pay for it. A file in another format than Intel HEX (by
  // `input`, or by its content) is converted from its raw bytes into the
  // text of the records the device receives; the text-mode rules never
  // touch its bytes.
  static std::shared_ptr<const CHexSnapshot> FromBytes(std::vector<char> raw, bool digest = true,
                                                       const InputOptions& input = {});
  static std::shared_ptr<const CHexSnapshot> FromBuffer(CLargeBuffer raw, bool digest = true,
                                                        const InputOptions& input = {});
  // The snapshot of an empty file: what a source with no file open reads.
  static std::shared_ptr<const CHexSnapshot> Empty();

  CHexSnapshot(const CHexSnapshot&) = delete;
  CHexSnapshot& operator=(const CHexSnapshot&) = delete;

  std::string_view Text() const { return {text_.data() + text_begin_, text_.size() - text_begin_}; }
  // The progress total: lines counted in reads of up to 254 characters, so a
  // line of 254 or more characters before its break counts once per piece.
  uint32_t LineCount() const;
  uint64_t FileSize() const { return file_size_; }
  // SHA-256 of the file's raw bytes, byte-order mark and all (when it was
  // asked for).
  const std::array<uint8_t, 32>& Sha256() const { return sha256_; }
  std::string Sha256Hex() const;

  bool HadByteOrderMark() const { return byte_order_mark_; }
  // A Ctrl-Z ended the text (which then stops right before it).
  bool EndedByCtrlZ() const { return ctrl_z_; }
  // Something other than whitespace or further Ctrl-Z follows that Ctrl-Z:
  // text the reader never sees.
  bool TextAfterCtrlZ() const { return text_after_ctrl_z_; }

  // The format the file was read as, and for a converted one where each
  // line of the text came from (nullptr for Intel HEX).
  InputFormat Format() const;
  const CConvertedInput* Conversion() const { return conversion_.get(); }

 private:
  CHexSnapshot() = default;

  CLargeBuffer text_;
  size_t text_begin_ = 0;  // past a byte-order mark
  mutable std::once_flag line_count_once_;
  mutable uint32_t line_count_ = 0;
  uint64_t file_size_ = 0;
  std::array<uint8_t, 32> sha256_{};
  bool byte_order_mark_ = false;
  bool ctrl_z_ = false;
  bool text_after_ctrl_z_ = false;
  std::shared_ptr<const CConvertedInput> conversion_;
};

// When a file counts as left alone, and how long to wait for that at most.
// Tests shorten both.
struct ReadTiming {
  const CClock* clock = &SystemClock();
  // A file written to within this long may be in the middle of being
  // rewritten (an editor or a copy writes a file over in pieces), unless
  // nobody holds it open for writing.
  uint32_t quiet_ms = 200;
  // A file that never falls quiet for that long is refused after this long.
  uint32_t wait_max_ms = 3000;
  // Whether to ask the system who holds the file open for writing, where it
  // can tell (tests turn it off to see the rule of a system that cannot).
  bool look_for_writers = true;
  // Set (an interrupted command): a read that waits, for a stream's next
  // bytes or for a file to fall quiet, gives up within a tenth of a second,
  // failing with ECANCELED. A pipe that stays open must not hold a program
  // that was asked to stop.
  const std::atomic<bool>* cancel = nullptr;
};

// Why a read was refused when the file kept changing meanwhile (in place of
// an errno value).
inline constexpr int kErrorChangedWhileRead = 0x48580001;

// A hex file open for reading. CHexSource holds the one it read last until
// the next Load or Close where files stay open between reads
// (file_os::KeepOpenBetweenReads), and closes it after each read elsewhere.
class CHexFile {
 public:
  CHexFile() = default;
  ~CHexFile();
  CHexFile(CHexFile&& other) noexcept;
  CHexFile& operator=(CHexFile&& other) noexcept;
  CHexFile(const CHexFile&) = delete;
  CHexFile& operator=(const CHexFile&) = delete;

  // Opens a regular file for reading. Anything else is refused before it can
  // block or act: a FIFO would wait for a writer for ever and a device may do
  // something on open. On failure errno tells why: EISDIR for a folder,
  // EINVAL for any other kind of file (see DescribeOpenError), or open's own.
  bool Open(const std::string& path);
  // Opens a handle of its own on the file `handle` is open on (standard
  // input, for "-"), which stays open. A regular file behind it is read as
  // one opened by name; a pipe or any other stream is read once, to its end,
  // and refused with EFBIG past the size limit rather than read without
  // bound. A terminal is refused with ENOTTY.
  bool OpenHandle(file_os::NativeHandle handle);
  void Close();
  bool IsOpen() const { return handle_ != file_os::kNoHandle; }
  // How Read takes the file's bytes (the format by content unless told).
  void set_input(const InputOptions& input) { input_ = input; }
  // The largest file Read takes (tests lower it); a larger one is refused
  // with EFBIG.
  void set_size_max(uint64_t size_max) { size_max_ = size_max; }
  // Reads the whole file from its start as one version of it; nullptr with
  // errno set on a read error. A file whose times lie further back than
  // their grain (the system timer's tick; two seconds where they are kept in
  // whole seconds) is read once, and kept when its identity, size and times
  // are the same after the read: a write during it would have stamped the
  // file anew. A file written within the last `timing.quiet_ms` may be in
  // the middle of a rewrite, and is waited for until it has been left alone
  // that long, unless the system can tell that nobody holds it open for
  // writing. A file still within the grain of its times when it is read (a
  // copy just made) is read a second time, which must give the same bytes,
  // and nobody may have opened it for writing meanwhile. A file that does
  // not hold still within `timing.wait_max_ms` is refused, with errno
  // kErrorChangedWhileRead: two reads that agree could still both be the
  // same mixture of two versions, caught while the writer paused.
  // A stream has no versions to tell apart: it is read as it comes, and a
  // second Read gives only what came after the first.
  std::shared_ptr<const CHexSnapshot> Read(bool digest = true, const ReadTiming& timing = {}) const;

  // A hex file for a 5 MiB flash is some 15 MB; one far beyond that is no
  // firmware, and reading it whole would only exhaust the memory.
  static constexpr uint64_t kSizeMax = uint64_t{1} << 30;

 private:
  file_os::NativeHandle handle_ = file_os::kNoHandle;
  bool stream_ = false;  // not a regular file: read once, as it comes
  uint64_t size_max_ = kSizeMax;
  InputOptions input_;
};

// The reason an Open or a read failed, for one line to the operator.
std::string DescribeOpenError(int error);
// The whole line: "cannot open PATH: REASON", or "PATH changed while it was
// read".
std::string DescribeReadFailure(const std::string& path, int error);

}  // namespace halvor
