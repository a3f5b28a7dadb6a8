/*
 * Converts between UTF-8, UTF-16 and code points, checks UTF-8 sequences and trims Unicode white
 * space. utf8_sequence_at is the only UTF-8 decoder here; code_points, next_code_point, trimming
 * and utf16_from_utf8 all step through text with it. The two prefix scanners test eight bytes at a
 * time with word arithmetic, then finish byte by byte. UTF-16 input goes through decode_utf16,
 * whose strict flag decides whether an unpaired surrogate makes the conversion fail or becomes
 * U+FFFD.
 */
#include "platform/unicode.h"

#include <cstdint>
#include <cstring>

#include "platform/json.h"

namespace qvl {
namespace {

constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;

// Writes one code point as 1 to 4 bytes. For example, U+00E9 gives 0xC3 0xA9, that is 0xC0|3 and
// 0x80|0x29.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

/// Decodes UTF-16 into UTF-8; an unpaired surrogate becomes U+FFFD, or stops the decoding when
/// `strict`.
std::optional<std::string> decode_utf16(std::u16string_view s, bool strict) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
        s[i + 1] <= 0xDFFF) {
      // A high surrogate followed by a low one combine into one code point: D83D DE00 gives
      // 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      if (strict) return std::nullopt;
      c = REPLACEMENT_CHARACTER;
    }
    append_utf8(out, c);
  }
  return out;
}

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
  // A byte that equals `byte` becomes 0 after the XOR, borrows to 0xFF in the subtraction, and
  // keeps its high bit through ~x. The result only matters as zero or non-zero, and callers first
  // rule out bytes with the high bit set.
  return (x - EVERY_BYTE) & ~x & HIGH_BITS;
}

}  // namespace

size_t ascii_prefix_length(std::string_view s) {
  size_t i = 0;
  // Whole words are skipped while none of their bytes has the high bit set. The word that holds
  // the first non-ASCII byte is rescanned byte by byte below.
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
    // Marks bytes below 0x20 with the same borrow trick, subtracting 0x20 from every byte. A
    // control byte, a quote or a backslash anywhere in the word hands the rest of the scan to the
    // byte loop.
    uint64_t control = (w - EVERY_BYTE * 0x20) & ~w & HIGH_BITS;
    if (control | bytes_equal(w, '"') | bytes_equal(w, '\\')) break;
  }
  while (i < s.size() && plain(static_cast<unsigned char>(s[i]))) ++i;
  return i;
}

// Expects i < s.size(). An invalid sequence gives U+FFFD, with a length that covers the bytes
// checked before the bad one. So "E2 41" consumes one byte, and a truncated "E2 82" at the end of
// the text consumes two.
Utf8Sequence utf8_sequence_at(std::string_view s, size_t i) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const unsigned char c = p[i];
  if (c < 0x80) return {c, 1, true};
  // The second byte's range excludes overlong forms, surrogates and code points past U+10FFFF.
  size_t need;
  char32_t cp;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    cp = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    cp = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return {REPLACEMENT_CHARACTER, 1, false};
  }
  for (size_t j = 1; j <= need; ++j) {
    if (i + j >= s.size()) return {REPLACEMENT_CHARACTER, j, false};
    const unsigned char b = p[i + j];
    if (b < (j == 1 ? lo : 0x80) || b > (j == 1 ? hi : 0xBF))
      return {REPLACEMENT_CHARACTER, j, false};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, need + 1, true};
}

std::u32string code_points(std::string_view s) {
  std::u32string out;
  size_t i = 0;
  while (i < s.size()) {
    Utf8Sequence seq = utf8_sequence_at(s, i);
    if (seq.valid) {
      out.push_back(seq.code_point);
      i += seq.length;
    } else {
      // A byte that does not start a valid sequence is kept as 0xDC00 plus its value, so 0xFF
      // becomes U+DCFF and distinct bytes stay distinct.
      out.push_back(0xDC00 + static_cast<unsigned char>(s[i]));
      ++i;
    }
  }
  return out;
}

// Moves i past the sequence, or past the checked bytes of an invalid one, which yields U+FFFD. i
// must be below s.size().
char32_t next_code_point(std::string_view s, size_t& i) {
  Utf8Sequence seq = utf8_sequence_at(s, i);
  i += seq.length;
  return seq.code_point;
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
    // at keeps the start of the code point, so begin can point to the first non-space character
    // after i has moved on.
    if (is_unicode_white_space(next_code_point(s, i))) continue;
    if (!seen_text) begin = at;
    seen_text = true;
    // end moves to just past each non-space code point, so for " ab" followed by U+3000, begin is
    // 1 and end is 3.
    end = i < s.size() ? i : s.size();
  }
  // Input that is empty or all white space gives an empty view.
  return seen_text ? s.substr(begin, end - begin) : std::string_view();
}

std::optional<std::string> utf8_from_utf16(std::u16string_view text) {
  return decode_utf16(text, true);
}

std::string utf8_from_utf16_lossy(std::u16string_view text) {
  // Lossy decoding never returns nullopt, so the dereference always has a value.
  return *decode_utf16(text, false);
}

std::u16string utf16_from_utf8(std::string_view text) {
  std::string repaired;
  // After this line text may view repaired, which is declared in this scope so that it outlives
  // the loop.
  if (!is_valid_utf8(text)) text = repaired = utf8_lossy(text);
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    char32_t c = next_code_point(text, i);
    if (c >= 0x10000) {
      // A code point above U+FFFF becomes a surrogate pair: U+1F600 minus 0x10000 is 0xF600, which
      // gives D83D DE00.
      out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

}  // namespace qvl
