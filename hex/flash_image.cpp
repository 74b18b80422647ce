#include "hex/flash_image.h"

#include <algorithm>
#include <cstring>

#include "common/crc16.h"

namespace halvor {

void CFlashImage::Clear(uint64_t expected) {
  // The bytes stay as they are: outside the extents nothing reads them.
  extents_.clear();
  std::vector<uint64_t>().swap(written_);
  // Huge pages pay off once the data fills a good part of one (2 MiB).
  pages_ = expected >= (uint64_t{1} << 20) ? CLargeBuffer::Pages::Huge : CLargeBuffer::Pages::Small;
  sealed_ = true;
}

void CFlashImage::Write(uint32_t offset, const uint8_t* bytes, uint32_t count) {
  if (count == 0) return;
  // Left uninitialised on purpose: the pages a file never reaches are never
  // touched, so a small file costs no 5 MiB fill.
  if (bytes_.empty()) bytes_ = CLargeBuffer(kImageSize, pages_);
  std::memcpy(bytes_.data() + offset, bytes, count);
  const uint32_t end = offset + count;
  if (!written_.empty()) {
    for (uint32_t at = offset; at < end;) {
      const uint32_t bit = at % 64;
      const uint32_t take = std::min<uint32_t>(64 - bit, end - at);
      written_[at / 64] |= (take == 64 ? ~uint64_t{0} : (uint64_t{1} << take) - 1) << bit;
      at += take;
    }
    return;
  }
  // Files list their records mostly in address order, so the newest extent
  // usually just grows; anything else is sorted out once, by Seal.
  if (!extents_.empty()) {
    Extent& last = extents_.back();
    if (offset >= last.from && offset <= last.to) {
      last.to = std::max(last.to, end);
      return;
    }
    if (offset < last.from) sealed_ = false;
  }
  if (!sealed_ && extents_.size() >= kBitsFrom) {
    ToBits();
    Write(offset, bytes, count);
    return;
  }
  extents_.push_back({offset, end});
}

void CFlashImage::ToBits() {
  written_.assign(kImageSize / 64, 0);
  for (const Extent& e : extents_) {
    for (uint32_t at = e.from; at < e.to; ++at) written_[at / 64] |= uint64_t{1} << (at % 64);
  }
  std::vector<Extent>().swap(extents_);
}

void CFlashImage::Seal() {
  if (!written_.empty()) {
    // The runs of set bits, counted first so the list takes no more room
    // than they need.
    auto runs = [&](auto&& each) {
      uint32_t from = 0;
      bool in = false;
      for (uint32_t w = 0; w < written_.size(); ++w) {
        uint64_t word = written_[w];
        if (word == (in ? ~uint64_t{0} : 0)) continue;
        for (uint32_t b = 0; b < 64; ++b) {
          const bool set = (word >> b) & 1;
          if (set == in) continue;
          const uint32_t at = w * 64 + b;
          if (set) {
            from = at;
          } else {
            each(Extent{from, at});
          }
          in = set;
        }
      }
      if (in) each(Extent{from, kImageSize});
    };
    size_t count = 0;
    runs([&](const Extent&) { ++count; });
    extents_.clear();
    extents_.reserve(count);
    runs([&](const Extent& e) { extents_.push_back(e); });
    std::vector<uint64_t>().swap(written_);
    sealed_ = true;
    return;
  }
  if (sealed_) return;
  std::sort(extents_.begin(), extents_.end(),
            [](const Extent& a, const Extent& b) { return a.from < b.from; });
  size_t out = 0;
  for (size_t i = 1; i < extents_.size(); ++i) {
    if (extents_[i].from <= extents_[out].to) {
      extents_[out].to = std::max(extents_[out].to, extents_[i].to);
    } else {
      extents_[++out] = extents_[i];
    }
  }
  extents_.resize(out + 1);
  sealed_ = true;
}

uint8_t CFlashImage::At(uint32_t offset) const {
  auto it = std::upper_bound(extents_.begin(), extents_.end(), offset,
                             [](uint32_t at, const Extent& e) { return at < e.from; });
  if (it == extents_.begin()) return 0xFF;
  --it;
  return offset < it->to ? Data()[offset] : uint8_t{0xFF};
}

uint16_t CFlashImage::Crc(uint16_t crc, uint64_t start, uint64_t length) const {
  constexpr uint64_t kBase = kImageBase;
  constexpr uint64_t kEnd = kBase + kImageSize;
  const uint64_t end = start + length;
  // Below the window.
  if (start < kBase) crc = Crc16UpdateFill(crc, 0xFF, std::min(end, kBase) - start);
  // Inside it: erased runs between the extents, then each extent's bytes.
  const uint64_t from = std::max(start, kBase);
  const uint64_t to = std::min(end, kEnd);
  if (from < to) {
    uint64_t at = from;
    auto it = std::upper_bound(extents_.begin(), extents_.end(), from - kBase,
                               [](uint64_t o, const Extent& e) { return o < e.from; });
    if (it != extents_.begin() && std::prev(it)->to > from - kBase) --it;
    for (; it != extents_.end() && kBase + it->from < to; ++it) {
      const uint64_t run_from = std::max<uint64_t>(kBase + it->from, at);
      const uint64_t run_to = std::min<uint64_t>(kBase + it->to, to);
      if (run_from > at) crc = Crc16UpdateFill(crc, 0xFF, run_from - at);
      crc = Crc16Update(crc, Data() + (run_from - kBase), run_to - run_from);
      at = run_to;
    }
    if (at < to) crc = Crc16UpdateFill(crc, 0xFF, to - at);
  }
  // Above it, past 0xFFFFFFFF too.
  const uint64_t after = std::max(start, kEnd);
  if (after < end) crc = Crc16UpdateFill(crc, 0xFF, end - after);
  return crc;
}

std::vector<uint8_t> CFlashImage::Bytes() const {
  std::vector<uint8_t> all(kImageSize, 0xFF);
  for (const Extent& e : extents_) {
    std::memcpy(all.data() + e.from, Data() + e.from, e.to - e.from);
  }
  return all;
}

}  // namespace halvor
