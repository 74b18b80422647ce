// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

#include <algorithm>
#include <cstdlib>

#include "hex/sha256.h"

namespace halvor {

std::array<uint8_t, 32> Sha256(const char* data, size_t size) {
  std::array<uint8_t, 32> digest{};
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  // Windows' own SHA-256 cannot fail for want of anything but memory or a
  // broken system; a digest that silently stayed zero would be recorded as
  // the file's, so the program stops instead.
  if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
    std::abort();
  bool ok = BCRYPT_SUCCESS(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0));
  // The call takes a 32-bit length: a larger buffer goes in pieces.
  constexpr size_t kPiece = size_t{1} << 30;
  for (size_t done = 0; ok && done < size; done += kPiece) {
    const auto piece = static_cast<ULONG>(std::min(kPiece, size - done));
    ok = BCRYPT_SUCCESS(
        BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(data + done)), piece, 0));
  }
  ok = ok && BCRYPT_SUCCESS(BCryptFinishHash(hash, digest.data(), digest.size(), 0));
  if (hash != nullptr) BCryptDestroyHash(hash);
  BCryptCloseAlgorithmProvider(algorithm, 0);
  if (!ok) std::abort();
  return digest;
}

}  // namespace halvor
