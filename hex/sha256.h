#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

namespace halvor {

// SHA-256 of `size` bytes. Each platform takes it from its own cryptography
// library (one file per platform), so the digest in the audit file is the one
// a user's `sha256sum` prints.
std::array<uint8_t, 32> Sha256(const char* data, size_t size);

}  // namespace halvor
