#pragma once
// The program's text, UTF-8 inside, for a console that takes UTF-16 (a
// Windows console, whose own code page would garble UTF-8 bytes).
#include <functional>
#include <streambuf>
#include <string>
#include <string_view>

namespace halvor::cli {

// The UTF-16 text of `bytes`, which are UTF-8: each byte that starts no
// valid sequence (or one too long, a surrogate, beyond U+10FFFF) becomes
// U+FFFD, so that nothing a file name holds is lost silently or breaks the
// line. A sequence cut off at the end is left out: `*rest` gets how many
// bytes from the end wait for the next piece (null: taken as invalid).
std::u16string Utf16FromUtf8(std::string_view bytes, size_t* rest = nullptr);

// A stream buffer that hands what is written to it, as UTF-16, to `write`
// each time it is flushed. A character that a flush cuts in two is kept
// until the rest of it comes.
class CWideTextBuf : public std::streambuf {
 public:
  using Write = std::function<void(const std::u16string& text)>;
  explicit CWideTextBuf(Write write) : write_(std::move(write)) { setp(buffer_, buffer_ + kSize); }
  ~CWideTextBuf() override;
  CWideTextBuf(const CWideTextBuf&) = delete;
  CWideTextBuf& operator=(const CWideTextBuf&) = delete;

 protected:
  int_type overflow(int_type ch) override;
  int sync() override;

 private:
  // Hands over the whole characters buffered; `last` also the bytes of one
  // left unfinished (the stream is ending).
  void Hand(bool last);

  static constexpr size_t kSize = 4096;
  Write write_;
  char buffer_[kSize];
};

}  // namespace halvor::cli
