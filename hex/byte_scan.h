#pragma once
#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace halvor {

// Searches text sixteen bytes at a time. A hex file is hundreds of thousands
// of short lines, and a library search pays a fixed price per call that is
// larger than such a line; these are inlined and cheap to start.

// Index of the first byte of [p, p + n) equal to `a` or `b`; n when none is.
inline size_t FindEither(const char* p, size_t n, char a, char b) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i va = _mm_set1_epi8(a);
  const __m128i vb = _mm_set1_epi8(b);
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const int mask = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, va), _mm_cmpeq_epi8(v, vb)));
    if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
  }
#endif
  for (; i < n; ++i) {
    if (p[i] == a || p[i] == b) return i;
  }
  return n;
}

// Index of the first byte of [p, p + n) equal to `c`; n when none is.
inline size_t FindByte(const char* p, size_t n, char c) { return FindEither(p, n, c, c); }

// Calls `at(i)` for the index of every byte equal to `c` in [p, p + n), in
// order.
template <typename F>
inline void ForEachByte(const char* p, size_t n, char c, F&& at) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i vc = _mm_set1_epi8(c);
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, vc)));
    while (mask != 0) {
      at(i + static_cast<size_t>(__builtin_ctz(mask)));
      mask &= mask - 1;
    }
  }
#endif
  for (; i < n; ++i) {
    if (p[i] == c) at(i);
  }
}

// How many bytes of [p, p + n) equal `c`.
inline size_t CountByte(const char* p, size_t n, char c) {
  size_t count = 0;
  ForEachByte(p, n, c, [&count](size_t) { ++count; });
  return count;
}

}  // namespace halvor
