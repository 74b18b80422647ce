#include "common/large_buffer.h"

#include <sys/mman.h>

#include <cstdint>
#include <new>
#include <utility>

namespace halvor {
namespace {

constexpr size_t kHugePage = size_t{2} << 20;
// Below this a buffer is not worth a mapping of its own.
constexpr size_t kMapFrom = kHugePage;

}  // namespace

CLargeBuffer::CLargeBuffer(size_t size, Pages pages) : size_(size) {
  if (size >= kMapFrom && pages == Pages::Huge) {
    // One huge page more than needed, so the bytes can start on a huge-page
    // boundary, where the kernel can back them with huge pages.
    const size_t length = (size + kHugePage - 1) / kHugePage * kHugePage + kHugePage;
    void* mapping =
        mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping != MAP_FAILED) {
      mapping_ = mapping;
      mapped_ = length;
      const uintptr_t at = reinterpret_cast<uintptr_t>(mapping);
      data_ = reinterpret_cast<char*>((at + kHugePage - 1) / kHugePage * kHugePage);
      // Advice only: where huge pages are off, the buffer works as any other.
      // Only the huge pages the bytes fill: a huge page is resident whole
      // once touched, so the last, part-used one would cost up to 2 MiB of
      // memory for nothing; its bytes take small pages as they are used.
      if (const size_t whole = size / kHugePage * kHugePage; whole > 0) {
        madvise(data_, whole, MADV_HUGEPAGE);
      }
      return;
    }
  }
  data_ = size > 0 ? new char[size] : nullptr;
}

CLargeBuffer::~CLargeBuffer() { Release(); }

CLargeBuffer::CLargeBuffer(CLargeBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapping_(std::exchange(other.mapping_, nullptr)),
      mapped_(std::exchange(other.mapped_, 0)) {}

CLargeBuffer& CLargeBuffer::operator=(CLargeBuffer&& other) noexcept {
  if (this != &other) {
    Release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    mapping_ = std::exchange(other.mapping_, nullptr);
    mapped_ = std::exchange(other.mapped_, 0);
  }
  return *this;
}

void CLargeBuffer::Release() {
  if (mapping_ != nullptr) {
    munmap(mapping_, mapped_);
  } else {
    delete[] data_;
  }
  data_ = nullptr;
  size_ = 0;
  mapping_ = nullptr;
  mapped_ = 0;
}

}  // namespace halvor
