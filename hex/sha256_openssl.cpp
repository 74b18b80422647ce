/*
 * Hashes the whole buffer with SHA-256 in one OpenSSL EVP_Digest call and returns the 32-byte
 * digest.
 */
#include <openssl/evp.h>

#include "hex/sha256.h"

namespace halvor {

std::array<uint8_t, 32> Sha256(const char* data, size_t size) {
  std::array<uint8_t, 32> digest{};
  unsigned int digest_length = 0;
  EVP_Digest(data, size, digest.data(), &digest_length, EVP_sha256(), nullptr);
  return digest;
}

}  // namespace halvor
