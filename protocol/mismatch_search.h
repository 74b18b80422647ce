#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace halvor {

// A range of addresses, both ends included.
struct DiffRange {
  uint32_t first = 0;
  uint32_t last = 0;
};

// Where the device's flash differs from the image, once the checksums over
// the verified range have come out different. The device answers a verify
// request for any start and length, so the range is halved until each part
// that differs is one block of the address space (256 bytes, aligned, so the
// ranges read like 0x9D001000-0x9D0010FF).
//
// Each halving asks about both halves. The checksum has no final XOR and
// starts from 0, so it is linear: crc(A then B) = crc(crc(A) then as many
// zero bytes as B has) XOR crc(B). The device's answers for the two halves
// must combine to its checksum of the whole; they do not when one of them
// was no answer to its request at all, but a late or repeated reply to an
// earlier one (a reply names no request, only its command). Such a pair is
// thrown away and asked again once the line has been quiet, so a stray reply
// never moves a range; the requests asked again count against the budget,
// and when it is spent the ranges stay as wide as the answers that agreed.
//
// Parts that touch are shown as one range. Of the ranges known to differ,
// only the lowest kMaxRanges are shown, so only their parts are narrowed,
// the widest of them first: should kMaxRequests run
// out first, the ranges shown are as narrow as the requests allowed all
// round (the device differs somewhere in each), rather than some exact and
// one as wide as the flash.
class CMismatchSearch {
 public:
  static constexpr uint32_t kBlock = 256;
  static constexpr uint32_t kMaxRequests = 64;
  static constexpr size_t kMaxRanges = 8;
  // The image's checksum over `length` bytes from `start` (erased flash,
  // 0xFF, outside the image).
  using HostCrc = std::function<uint16_t(uint64_t start, uint64_t length)>;

  // The verified range, over which the image gives `host` and the device
  // gave `device`, a different checksum.
  CMismatchSearch(uint32_t start, uint32_t length, uint16_t host, uint16_t device, HostCrc hostCrc);

  // The range to ask the device about next and the image's checksum over it;
  // false when the search is over.
  bool Next(uint32_t* start, uint32_t* length, uint16_t* host);
  // The device's checksum over the range Next gave last.
  void Answer(uint16_t device);
  // The last two answers did not agree: the request Next gives now should go
  // out only once no reply has come for a while, so that whatever else is
  // still on its way is not taken for its answer.
  bool WantsQuiet() const { return wants_quiet_; }
  // Pairs of answers that did not agree and were asked again.
  uint32_t disagreements() const { return disagreements_; }

  // The ranges the device is known to differ in, lowest first, at most
  // kMaxRanges. Also meaningful when the search stops early (no answer).
  std::vector<DiffRange> Ranges() const;
  // More ranges are known to differ than Ranges lists.
  bool More() const;
  uint32_t requests() const { return requests_; }

 private:
  // [from, to): wide enough for a range that ends at 2^32.
  struct Part {
    uint64_t from = 0;
    uint64_t to = 0;
    uint16_t host = 0;
    uint16_t device = 0;
  };
  static bool IsBlock(const Part& part);
  // How many of the parts, from the lowest, make up the ranges shown.
  size_t ShownParts() const;

  HostCrc host_crc_;
  // Every part known to differ, in address order, none overlapping.
  std::vector<Part> parts_;
  // The part whose halves are being asked about, and where it is halved.
  std::optional<size_t> halving_;
  uint64_t split_ = 0;
  uint16_t first_host_ = 0;  // the image's checksums over the halves
  uint16_t second_host_ = 0;
  std::optional<uint16_t> first_device_;  // the answer for the first half
  bool awaiting_ = false;                 // a request is out
  bool wants_quiet_ = false;
  uint32_t disagreements_ = 0;
  uint32_t requests_ = 0;
};

}  // namespace halvor
