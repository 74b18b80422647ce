#include <windows.h>

#include <new>
#include <utility>

#include "common/large_buffer.h"

namespace halvor {
namespace {

// Below this a buffer is not worth an allocation of its own from the system.
constexpr size_t kMapFrom = size_t{2} << 20;

}  // namespace

// Windows grants large pages only to accounts holding the "lock pages in
// memory" right, which a user's is not; a buffer of its own from
// VirtualAlloc still spares the heap megabytes it would keep afterwards.
CLargeBuffer::CLargeBuffer(size_t size, Pages pages) : size_(size) {
  if (size >= kMapFrom && pages == Pages::Huge) {
    void* mapping = VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (mapping != nullptr) {
      mapping_ = mapping;
      mapped_ = size;
      data_ = static_cast<char*>(mapping);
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
    VirtualFree(mapping_, 0, MEM_RELEASE);
  } else {
    delete[] data_;
  }
  data_ = nullptr;
  size_ = 0;
  mapping_ = nullptr;
  mapped_ = 0;
}

}  // namespace halvor
