#include "hex/flash_image.h"

#include <algorithm>
#include <cstring>

#include "common/crc16.h"

namespace halvor {

void CFlashImage::Clear(uint64_t expected) {
  // The bytes stay as they are: outside the extents nothing reads them.
  extents_.clear();
  join_at_ = kJoinFrom;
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
  if (!sealed_ && extents_.size() >= join_at_) {
    Seal();
    join_at_ = std::max(2 * extents_.size(), kJoinFrom);
  }
  extents_.push_back({offset, end});
}

void CFlashImage::Seal() {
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
