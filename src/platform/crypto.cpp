/*
 * Wraps the Sha256 hasher for whole strings and for files. It also turns bytes into lower-case
 * hex, or into Base64 in two alphabets through one shared encoder. Files are hashed in 256 KiB
 * pieces, so memory use does not grow with the file. A failed open or read becomes an error naming
 * the path with the system's error text.
 */
#include "platform/crypto.h"

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <vector>

#include "platform/os_error.h"
#include "platform/path_text.h"
#include "platform/text.h"

namespace qvl {
namespace {

std::string base64(std::string_view in, const char* alphabet, bool pad) {
  const size_t full = in.size() / 3, rest = in.size() % 3;
  // Every 3 bytes become 4 characters, and a remainder of 1 or 2 bytes becomes 4 padded or rest+1
  // unpadded characters: 5 bytes give 8 or 7.
  std::string out(full * 4 + (rest ? (pad ? 4 : rest + 1) : 0), '\0');
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  char* o = out.data();
  for (size_t g = 0; g < full; ++g, p += 3, o += 4) {
    // The 24-bit group is split into four 6-bit alphabet indexes, high bits first.
    uint32_t v = (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
    o[0] = alphabet[v >> 18];
    o[1] = alphabet[(v >> 12) & 63];
    o[2] = alphabet[(v >> 6) & 63];
    o[3] = alphabet[v & 63];
  }
  if (rest) {
    // Missing input bytes count as zero bits.
    uint32_t v = uint32_t{p[0]} << 16;
    if (rest == 2) v |= uint32_t{p[1]} << 8;
    o[0] = alphabet[v >> 18];
    o[1] = alphabet[(v >> 12) & 63];
    if (rest == 2) o[2] = alphabet[(v >> 6) & 63];
    if (pad) {
      if (rest == 1) o[2] = '=';
      o[3] = '=';
    }
  }
  return out;
}

}  // namespace

std::string sha256(std::string_view data) {
  Sha256 hash;
  hash.update(data);
  return hash.finish();
}

Result<std::string> sha256_file(const std::filesystem::path& path) {
  auto failure = [&] { return fail(path_to_utf8(path) + ": " + last_os_error_text()); };
  // errno is cleared before the open and before each read, so any value it holds at a failure was
  // set during that step.
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) return failure();
  Sha256 hash;
  std::vector<char> buffer(262'144);
  while (in) {
    errno = 0;
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    // The last short read sets eof and fail but not bad, so its gcount bytes are still hashed
    // before the loop ends.
    if (in.bad()) return failure();
    hash.update(std::string_view(buffer.data(), static_cast<size_t>(in.gcount())));
  }
  return hash.finish();
}

std::string hex_lower(std::string_view bytes) {
  const char* hex = HEX_DIGITS_LOWER;
  std::string out;
  for (unsigned char c : bytes) {
    // The high nibble comes first, so byte 0xAB becomes "ab".
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

std::string base64_standard(std::string_view bytes) {
  return base64(bytes, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/", true);
}

std::string base64url_nopad(std::string_view bytes) {
  return base64(bytes, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_", false);
}

}  // namespace qvl
