#pragma once
#include <cstddef>

namespace halvor {

// Bytes for a whole hex file or a flash image: megabytes, written once from
// front to back. Such a buffer is backed by huge pages where the system
// offers them, so filling it takes a handful of page faults instead of
// thousands (a 15 MB file otherwise spends more time faulting its pages in
// than parsing them). Small ones come from the heap. The bytes start out
// unspecified.
class CLargeBuffer {
 public:
  // Whether huge pages are worth it: each costs a 2 MiB clear on its first
  // touch, so a buffer of which only a few bytes will be used is better off
  // with small pages.
  enum class Pages { Huge, Small };

  CLargeBuffer() = default;
  explicit CLargeBuffer(size_t size, Pages pages = Pages::Huge);
  ~CLargeBuffer();
  CLargeBuffer(CLargeBuffer&& other) noexcept;
  CLargeBuffer& operator=(CLargeBuffer&& other) noexcept;
  CLargeBuffer(const CLargeBuffer&) = delete;
  CLargeBuffer& operator=(const CLargeBuffer&) = delete;

  char* data() { return data_; }
  const char* data() const { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Keeps the first `size` bytes (no more than it has); the memory stays.
  void Truncate(size_t size) {
    if (size < size_) size_ = size;
  }

 private:
  void Release();

  char* data_ = nullptr;
  size_t size_ = 0;
  void* mapping_ = nullptr;  // when the bytes were mapped rather than allocated
  size_t mapped_ = 0;
};

}  // namespace halvor
