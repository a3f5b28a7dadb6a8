// SHA-256 and random bytes from the system's own BCrypt.
#include <windows.h>
// after windows.h
#include <bcrypt.h>

#include <algorithm>
#include <climits>
#include <stdexcept>

#include "platform/crypto.h"

namespace qvl {

namespace {

// One provider for the process; BCrypt allows its use from any thread.
BCRYPT_ALG_HANDLE sha256_provider() {
  // The language initialises this static once, even across threads; a failed open stays null, so
  // every later call throws again rather than retrying.
  static BCRYPT_ALG_HANDLE algorithm = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
      return BCRYPT_ALG_HANDLE{nullptr};
    }
    return h;
  }();
  if (algorithm == nullptr) throw std::runtime_error("SHA-256 is not available");
  return algorithm;
}

}  // namespace

struct Sha256::State {
  BCRYPT_HASH_HANDLE hash = nullptr;
};

Sha256::Sha256() : state_(new State) {
  // A destructor never runs for a constructor that throws, so State is deleted here on failure.
  if (!BCRYPT_SUCCESS(
          BCryptCreateHash(sha256_provider(), &state_->hash, nullptr, 0, nullptr, 0, 0))) {
    delete state_;
    throw std::runtime_error("SHA-256 is not available");
  }
}

Sha256::~Sha256() {
  BCryptDestroyHash(state_->hash);
  delete state_;
}

void Sha256::update(std::string_view piece) {
  while (!piece.empty()) {
    // BCryptHashData takes a ULONG length, so a longer view goes in pieces: 5 GiB is hashed as
    // 4294967295 bytes, then 1073741825.
    ULONG chunk = static_cast<ULONG>(std::min<size_t>(piece.size(), ULONG_MAX));
    if (!BCRYPT_SUCCESS(BCryptHashData(
            state_->hash, reinterpret_cast<PUCHAR>(const_cast<char*>(piece.data())), chunk, 0))) {
      throw std::runtime_error("SHA-256 failed");
    }
    piece.remove_prefix(chunk);
  }
}

std::string Sha256::finish() {
  // A SHA-256 digest is always 32 bytes, so the buffer size is also the length returned.
  unsigned char digest[32];
  if (!BCRYPT_SUCCESS(BCryptFinishHash(state_->hash, digest, sizeof digest, 0))) {
    throw std::runtime_error("SHA-256 failed");
  }
  return std::string(reinterpret_cast<char*>(digest), sizeof digest);
}

std::string random_bytes(size_t n) {
  std::string out(n, '\0');
  for (size_t done = 0; done < n;) {
    // The same chunking as update, with done tracking the offset into out; the null algorithm
    // handle plus BCRYPT_USE_SYSTEM_PREFERRED_RNG selects the system generator.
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
