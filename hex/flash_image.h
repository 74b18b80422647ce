#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/large_buffer.h"

namespace halvor {

// Image window of the target's program flash.
inline constexpr uint32_t kImageBase = 0x9D000000u;
inline constexpr uint32_t kImageSize = 0x500000u;

// The program flash as a file's data records leave it: every byte that no
// record wrote is erased (0xFF). Only the extents that records wrote are kept
// track of, filled and read, so building the image of a 1 KiB file costs
// microseconds, not a pass over the 5 MiB window; erased runs between them
// enter a checksum in logarithmic time.
class CFlashImage {
 public:
  // Window offsets [from, to) that records wrote.
  struct Extent {
    uint32_t from = 0;
    uint32_t to = 0;
  };

  CFlashImage() = default;
  CFlashImage(const CFlashImage&) = delete;
  CFlashImage& operator=(const CFlashImage&) = delete;

  // Erased throughout again; costs as little as the extents are many.
  // `expected` is about how many bytes will be written before the next
  // Clear, which decides how the storage is laid out when it is first needed.
  void Clear(uint64_t expected = 0);
  // `count` bytes from window offset `offset`; the range must lie inside the
  // window. A later write over an earlier one wins, as in flash programmed
  // record by record.
  void Write(uint32_t offset, const uint8_t* bytes, uint32_t count);
  // Sorts and joins the extents after writes out of address order; At,
  // Extents and Crc need it (BuildFlashImage calls it when it is done).
  void Seal();

  // The byte at window offset `offset` (< kImageSize): 0xFF unless written.
  uint8_t At(uint32_t offset) const;
  // The written extents in address order, neither overlapping nor touching.
  const std::vector<Extent>& Extents() const { return extents_; }
  // The stored bytes, indexed by window offset; meaningful inside the extents
  // only.
  const uint8_t* Data() const { return reinterpret_cast<const uint8_t*>(bytes_.data()); }
  // Continues `crc` over the addresses [start, start + length) as the device
  // sees them: image bytes inside the window, erased flash (0xFF) outside it,
  // also past 0xFFFFFFFF.
  uint16_t Crc(uint16_t crc, uint64_t start, uint64_t length) const;
  // The whole window, byte for byte (for tests and tools: 5 MiB).
  std::vector<uint8_t> Bytes() const;

 private:
  CLargeBuffer bytes_;  // kImageSize bytes once anything is written
  CLargeBuffer::Pages pages_ = CLargeBuffer::Pages::Small;
  std::vector<Extent> extents_;
  bool sealed_ = true;
  // Writes out of order past this many extents are kept as a bit per byte
  // instead (640 KiB), and Seal makes the joined extents from the bits: a
  // file of millions of short records in random order holds no list of them
  // all, nor the doubled capacity of one.
  static constexpr size_t kBitsFrom = 65536;
  std::vector<uint64_t> written_;  // empty unless so
  void ToBits();
};

}  // namespace halvor
