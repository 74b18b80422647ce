#include "protocol/mismatch_search.h"

#include <algorithm>
#include <utility>

#include "common/crc16.h"

namespace halvor {

CMismatchSearch::CMismatchSearch(uint32_t start, uint32_t length, uint16_t host, uint16_t device,
                                 HostCrc hostCrc)
    : host_crc_(std::move(hostCrc)) {
  if (length > 0 && host != device)
    parts_.push_back({start, uint64_t{start} + length, host, device});
}

bool CMismatchSearch::IsBlock(const Part& part) {
  return part.from / kBlock == (part.to - 1) / kBlock;
}

bool CMismatchSearch::Next(uint32_t* start, uint32_t* length, uint16_t* host) {
  if (awaiting_ || requests_ >= kMaxRequests) return false;
  if (halving_ && first_device_) {
    // The second half of the pair under way.
    const Part& part = parts_[*halving_];
    *start = static_cast<uint32_t>(split_);
    *length = static_cast<uint32_t>(part.to - split_);
    *host = second_host_;
  } else {
    // A pair costs two requests: never one half alone, which could not be
    // checked against the whole.
    if (requests_ + 2 > kMaxRequests) return false;
    std::optional<size_t> widest;
    const size_t shown = ShownParts();
    for (size_t i = 0; i < shown; ++i) {
      const Part& part = parts_[i];
      if (IsBlock(part)) continue;
      if (!widest || part.to - part.from > parts_[*widest].to - parts_[*widest].from) widest = i;
    }
    if (!widest) return false;
    const Part& part = parts_[*widest];
    // Halved by blocks, so every part is a run of whole blocks but for the
    // range's own ends.
    const uint64_t first_block = part.from / kBlock;
    const uint64_t blocks = (part.to - 1) / kBlock - first_block + 1;
    split_ = (first_block + blocks / 2) * kBlock;
    first_host_ = host_crc_(part.from, split_ - part.from);
    second_host_ = host_crc_(split_, part.to - split_);
    halving_ = widest;
    first_device_.reset();
    *start = static_cast<uint32_t>(part.from);
    *length = static_cast<uint32_t>(split_ - part.from);
    *host = first_host_;
  }
  wants_quiet_ = false;
  awaiting_ = true;
  ++requests_;
  return true;
}

void CMismatchSearch::Answer(uint16_t device) {
  if (!awaiting_ || !halving_) return;
  awaiting_ = false;
  if (!first_device_) {
    first_device_ = device;
    return;
  }
  const size_t at = *halving_;
  halving_.reset();
  const Part whole = parts_[at];
  const Part first{whole.from, split_, first_host_, *first_device_};
  const Part second{split_, whole.to, second_host_, device};
  const uint64_t rest = whole.to - split_;
  if (static_cast<uint16_t>(Crc16UpdateFill(first.device, 0x00, rest) ^ second.device) !=
      whole.device) {
    // One of the two was not the answer to its request: ask both again.
    wants_quiet_ = true;
    ++disagreements_;
    return;
  }
  std::vector<Part> halves;
  if (first.host != first.device) halves.push_back(first);
  if (second.host != second.device) halves.push_back(second);
  parts_.erase(parts_.begin() + static_cast<std::ptrdiff_t>(at));
  parts_.insert(parts_.begin() + static_cast<std::ptrdiff_t>(at), halves.begin(), halves.end());
}

size_t CMismatchSearch::ShownParts() const {
  size_t runs = 0;
  for (size_t i = 0; i < parts_.size(); ++i) {
    const bool joins = i > 0 && parts_[i - 1].to == parts_[i].from;
    if (!joins && ++runs > kMaxRanges) return i;
  }
  return parts_.size();
}

std::vector<DiffRange> CMismatchSearch::Ranges() const {
  // Parts that touch are one difference: a run of differing blocks reads
  // as one range, not as a list of its blocks.
  std::vector<DiffRange> ranges;
  const size_t shown = ShownParts();
  for (size_t i = 0; i < shown; ++i) {
    const uint32_t first = static_cast<uint32_t>(parts_[i].from);
    const uint32_t last = static_cast<uint32_t>(parts_[i].to - 1);
    if (i > 0 && parts_[i - 1].to == parts_[i].from) {
      ranges.back().last = last;
    } else {
      ranges.push_back({first, last});
    }
  }
  return ranges;
}

bool CMismatchSearch::More() const { return ShownParts() < parts_.size(); }

}  // namespace halvor
