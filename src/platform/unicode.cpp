#include "platform/unicode.h"

#include <cstdint>
#include <cstring>

namespace qvl {
namespace {

constexpr uint64_t EVERY_BYTE = 0x0101010101010101;
constexpr uint64_t HIGH_BITS = 0x8080808080808080;

uint64_t word_at(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

/// The high bit of each byte of `w` that equals `byte` (for words of ASCII bytes).
uint64_t bytes_equal(uint64_t w, unsigned char byte) {
  uint64_t x = w ^ (EVERY_BYTE * byte);
  return (x - EVERY_BYTE) & ~x & HIGH_BITS;
}

}  // namespace

size_t ascii_prefix_length(std::string_view s) {
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    if (word_at(s.data() + i) & HIGH_BITS) break;
  }
  while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
  return i;
}

size_t json_plain_prefix_length(std::string_view s) {
  auto plain = [](unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; };
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t w = word_at(s.data() + i);
    if (w & HIGH_BITS) break;
    uint64_t control = (w - EVERY_BYTE * 0x20) & ~w & HIGH_BITS;
    if (control | bytes_equal(w, '"') | bytes_equal(w, '\\')) break;
  }
  while (i < s.size() && plain(static_cast<unsigned char>(s[i]))) ++i;
  return i;
}

char32_t next_code_point(std::string_view s, size_t& i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b = byte(i);
  if (b < 0x80) {
    ++i;
    return b;
  }
  size_t extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1;
  char32_t cp = b & (0x3F >> extra);
  for (size_t k = 1; k <= extra && i + k < s.size(); ++k) cp = (cp << 6) | (byte(i + k) & 0x3F);
  i += extra + 1;
  return cp;
}

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_unicode_white_space(std::string_view s) {
  size_t begin = 0, end = 0;
  bool seen_text = false;
  for (size_t i = 0; i < s.size();) {
    size_t at = i;
    if (is_unicode_white_space(next_code_point(s, i))) continue;
    if (!seen_text) begin = at;
    seen_text = true;
    end = i < s.size() ? i : s.size();
  }
  return seen_text ? s.substr(begin, end - begin) : std::string_view();
}

}  // namespace qvl
