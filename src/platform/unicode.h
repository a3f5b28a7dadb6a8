#pragma once
/// Small Unicode helpers over UTF-8 text.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qvl {

/// The UTF-8 sequence that starts at a byte of a text.
struct Utf8Sequence {
  /// U+FFFD where the bytes are not valid UTF-8.
  char32_t code_point = 0;
  /// The bytes it takes; for invalid bytes, the longest start of a sequence that they hold (at
  /// least one), which one U+FFFD replaces as the WHATWG decoder does.
  size_t length = 0;
  bool valid = false;
};

/// The one UTF-8 decoder: the sequence at byte `i` (below `text.size()`) of any text.
Utf8Sequence utf8_sequence_at(std::string_view text, size_t i);

/// The code point at `i` of valid UTF-8 text; moves `i` past it (each invalid part reads as
/// U+FFFD).
char32_t next_code_point(std::string_view text, size_t& i);

/// How many bytes from the start of `text` are ASCII (below 0x80); read eight at a time.
size_t ascii_prefix_length(std::string_view text);

/// How many bytes from the start of `text` a JSON string holds as they are: ASCII other than the
/// control characters, the quotation mark and the backslash.
size_t json_plain_prefix_length(std::string_view text);

/// Code points of any UTF-8 text; a byte that starts no valid sequence stands for itself, moved
/// into the surrogate range (U+DC00 + byte) so that it equals no real character.
std::u32string code_points(std::string_view text);

/// The characters with the Unicode White_Space property.
bool is_unicode_white_space(char32_t c);

/// Valid UTF-8 text without Unicode white space at either end.
std::string_view trim_unicode_white_space(std::string_view text);

/// UTF-16 text (as Windows gives it) in UTF-8; nothing when it holds an unpaired surrogate, which
/// is not valid Unicode.
std::optional<std::string> utf8_from_utf16(std::u16string_view text);

/// The same, with each unpaired surrogate written as U+FFFD.
std::string utf8_from_utf16_lossy(std::u16string_view text);

/// UTF-8 text in UTF-16; each invalid UTF-8 sequence becomes U+FFFD.
std::u16string utf16_from_utf8(std::string_view text);

}  // namespace qvl
