// SHA-256 and random bytes from OpenSSL's libcrypto; Windows has its own in crypto_win32.cpp.
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>

#include "platform/crypto.h"

namespace qvl {

// The OpenSSL digest context lives here; EVP_MD_CTX_new can give null, which the constructor
// checks before starting SHA-256.
struct Sha256::State {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
};

Sha256::Sha256() : state_(new State) {
  // A destructor never runs for a constructor that throws, so a null context or a failed init
  // frees the context and State here.
  if (!state_->context || EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr) != 1) {
    EVP_MD_CTX_free(state_->context);
    delete state_;
    throw std::runtime_error("SHA-256 is not available");
  }
}

Sha256::~Sha256() {
  EVP_MD_CTX_free(state_->context);
  delete state_;
}

void Sha256::update(std::string_view piece) {
  if (EVP_DigestUpdate(state_->context, piece.data(), piece.size()) != 1) {
    throw std::runtime_error("SHA-256 failed");
  }
}

std::string Sha256::finish() {
  // EVP_MAX_MD_SIZE fits any digest; for SHA-256 length comes back as 32, so the string holds 32
  // raw bytes.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(state_->context, digest, &length) != 1) {
    throw std::runtime_error("SHA-256 failed");
  }
  return std::string(reinterpret_cast<char*>(digest), length);
}

std::string random_bytes(size_t n) {
  std::string out(n, '\0');
  // For n of zero the generator is not called and an empty string comes back.
  if (n && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) {
    throw std::runtime_error("the random generator failed");
  }
  return out;
}

}  // namespace qvl
