// Windows only; guarded while the build still compiles every platform file on every system.
#ifdef _WIN32

// SHA-256 and random bytes from the system's own BCrypt.
#include <windows.h>
// after windows.h
#include <bcrypt.h>

#include <algorithm>
#include <climits>
#include <stdexcept>

#include "platform/crypto.h"

namespace qvl {

std::string sha256(std::string_view data) {
  // One provider for the process; BCrypt allows its use from any thread.
  static BCRYPT_ALG_HANDLE algorithm = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
      return BCRYPT_ALG_HANDLE{nullptr};
    }
    return h;
  }();
  if (algorithm == nullptr) throw std::runtime_error("SHA-256 is not available");
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (!BCRYPT_SUCCESS(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0))) {
    throw std::runtime_error("SHA-256 is not available");
  }
  unsigned char digest[32];
  bool ok = true;
  while (ok && !data.empty()) {
    ULONG chunk = static_cast<ULONG>(std::min<size_t>(data.size(), ULONG_MAX));
    ok = BCRYPT_SUCCESS(
        BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(data.data())), chunk, 0));
    data.remove_prefix(chunk);
  }
  ok = ok && BCRYPT_SUCCESS(BCryptFinishHash(hash, digest, sizeof digest, 0));
  BCryptDestroyHash(hash);
  if (!ok) throw std::runtime_error("SHA-256 failed");
  return std::string(reinterpret_cast<char*>(digest), sizeof digest);
}

std::string random_bytes(size_t n) {
  std::string out(n, '\0');
  for (size_t done = 0; done < n;) {
    ULONG chunk = static_cast<ULONG>(std::min<size_t>(n - done, ULONG_MAX));
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data() + done), chunk,
                                        BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
      throw std::runtime_error("the random generator failed");
    }
    done += chunk;
  }
  return out;
}

}  // namespace qvl

#endif  // _WIN32
