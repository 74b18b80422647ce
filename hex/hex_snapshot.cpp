#include "hex/hex_snapshot.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "common/large_buffer.h"
#include "hex/byte_scan.h"
#include "hex/converted_input.h"
#include "hex/sha256.h"

namespace halvor {

namespace {

constexpr char kCtrlZ = 0x1A;
// Reads of this many characters, the line break included, count one line each.
constexpr size_t kCountPiece = 254;
// SHA-256 of no bytes at all.
constexpr std::array<uint8_t, 32> kEmptySha256 = {
    0xe3, 0xb0, 0xc4, 0x42, 0x98, 0xfc, 0x1c, 0x14, 0x9a, 0xfb, 0xf4, 0xc8, 0x99, 0x6f, 0xb9, 0x24,
    0x27, 0xae, 0x41, 0xe4, 0x64, 0x9b, 0x93, 0x4c, 0xa4, 0x95, 0x99, 0x1b, 0x78, 0x52, 0xb8, 0x55};

bool IsPadding(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == kCtrlZ; }

uint32_t CountLinePieces(const char* text, size_t size) {
  uint64_t pieces = 0;
  size_t at = 0;  // where the current line starts
  ForEachByte(text, size, '\n', [&](size_t lf) {
    pieces += (lf + 1 - at + kCountPiece - 1) / kCountPiece;
    at = lf + 1;
  });
  pieces += (size - at + kCountPiece - 1) / kCountPiece;
  return static_cast<uint32_t>(pieces);
}

}  // namespace

std::shared_ptr<const CHexSnapshot> CHexSnapshot::FromBytes(std::vector<char> raw, bool digest,
                                                            const InputOptions& input) {
  CLargeBuffer buffer(raw.size());
  if (!raw.empty()) std::memcpy(buffer.data(), raw.data(), raw.size());
  return FromBuffer(std::move(buffer), digest, input);
}

std::shared_ptr<const CHexSnapshot> CHexSnapshot::FromBuffer(CLargeBuffer raw, bool digest,
                                                             const InputOptions& input) {
  std::shared_ptr<CHexSnapshot> snapshot(new CHexSnapshot);
  CHexSnapshot& s = *snapshot;
  const size_t size = raw.size();
  s.file_size_ = size;
  if (digest && size == 0) {
    // Every source starts with the empty snapshot; the digest library's
    // start-up costs more than a small file's whole image.
    s.sha256_ = kEmptySha256;
  } else if (digest) {
    s.sha256_ = halvor::Sha256(raw.data(), size);
  }

  const InputFormat format = ResolveInputFormat(input, raw.data(), size);
  if (format != InputFormat::kIntelHex) {
    ConvertedText converted = ConvertInput(format, raw.data(), size, input.base);
    CLargeBuffer text(converted.text.size());
    std::memcpy(text.data(), converted.text.data(), converted.text.size());
    s.text_ = std::move(text);
    s.conversion_ = std::move(converted.input);
    return snapshot;
  }

  char* bytes = raw.data();
  size_t begin = 0;
  if (size >= 3 && std::memcmp(bytes, "\xEF\xBB\xBF", 3) == 0) {
    s.byte_order_mark_ = true;
    begin = 3;
  }
  size_t end = size;
  if (const void* z = begin < end ? std::memchr(bytes + begin, kCtrlZ, end - begin) : nullptr) {
    end = static_cast<size_t>(static_cast<const char*>(z) - bytes);
    s.ctrl_z_ = true;
    for (size_t i = end + 1; i < size && !s.text_after_ctrl_z_; ++i) {
      s.text_after_ctrl_z_ = !IsPadding(bytes[i]);
    }
  }

  // In place: the text is never longer than the bytes it comes from. Only a
  // CR directly before an LF belongs to a line break.
  size_t out = begin;
  for (size_t at = begin; at < end;) {
    const void* cr = std::memchr(bytes + at, '\r', end - at);
    const size_t stop = cr ? static_cast<size_t>(static_cast<const char*>(cr) - bytes) : end;
    if (out != at) std::memmove(bytes + out, bytes + at, stop - at);
    out += stop - at;
    at = stop;
    if (at < end) {
      if (at + 1 < end && bytes[at + 1] == '\n') {
        ++at;  // the LF is copied with the next run
      } else {
        bytes[out++] = '\r';
        ++at;
      }
    }
  }
  raw.Truncate(out);
  s.text_ = std::move(raw);
  s.text_begin_ = begin;
  return snapshot;
}

uint32_t CHexSnapshot::LineCount() const {
  // Counted when first asked for: only a program run shows progress, and
  // the count is a pass over the whole text.
  std::call_once(line_count_once_, [this] {
    const std::string_view text = Text();
    line_count_ = CountLinePieces(text.data(), text.size());
  });
  return line_count_;
}

InputFormat CHexSnapshot::Format() const {
  return conversion_ ? conversion_->Format() : InputFormat::kIntelHex;
}

std::shared_ptr<const CHexSnapshot> CHexSnapshot::Empty() {
  static const std::shared_ptr<const CHexSnapshot> empty = FromBytes({});
  return empty;
}

std::string CHexSnapshot::Sha256Hex() const {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (uint8_t b : sha256_) {
    hex += kDigits[b >> 4];
    hex += kDigits[b & 15];
  }
  return hex;
}

std::string DescribeOpenError(int error) {
  // Pipes, devices and sockets are turned down here, which no open call
  // reports by itself.
  if (error == EINVAL) return "not a regular file";
  if (error == kErrorChangedWhileRead) return "changed while it was read";
  if (error == 0) return "cannot be read";
  return std::strerror(error);
}

std::string DescribeReadFailure(const std::string& path, int error) {
  if (error == kErrorChangedWhileRead) return path + " changed while it was read";
  return "cannot open " + path + ": " + DescribeOpenError(error);
}

}  // namespace halvor
