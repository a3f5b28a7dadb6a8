// SHA-256 and random bytes from OpenSSL's libcrypto; Windows has its own in crypto_win32.cpp.
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <stdexcept>

#include "platform/crypto.h"

namespace qvl {

std::string sha256(std::string_view data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  return std::string(reinterpret_cast<char*>(digest), sizeof digest);
}

std::string random_bytes(size_t n) {
  std::string out(n, '\0');
  if (n && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) {
    throw std::runtime_error("the random generator failed");
  }
  return out;
}

}  // namespace qvl
