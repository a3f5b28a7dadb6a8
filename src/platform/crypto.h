#pragma once
/// SHA-256, Base64 in the standard and URL-safe alphabets, and cryptographic random bytes.
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace qvl {

/// A SHA-256 digest computed over pieces; the system's hash (libcrypto here, BCrypt on Windows).
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(std::string_view piece);
  /// The 32-byte digest of every piece; the hasher is spent after it.
  std::string finish();

 private:
  struct State;
  State* state_;
};

/// The 32-byte digest.
std::string sha256(std::string_view data);
/// The 32-byte digest of a file's bytes, read in pieces; or the file system's text.
Result<std::string> sha256_file(const std::filesystem::path& path);
std::string hex_lower(std::string_view bytes);
/// Standard alphabet, padded with "=".
std::string base64_standard(std::string_view bytes);
/// "-" and "_" for 62 and 63, no padding.
std::string base64url_nopad(std::string_view bytes);
/// Bytes from the cryptographically secure generator.
std::string random_bytes(size_t n);

}  // namespace qvl
