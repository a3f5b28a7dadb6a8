#pragma once
/// Small Unicode helpers over UTF-8 text.
#include <cstddef>
#include <string_view>

namespace qvl {

/// The code point at `i` of valid UTF-8 text; moves `i` past it. A sequence cut short at the end
/// is read as far as it goes.
char32_t next_code_point(std::string_view text, size_t& i);

/// How many bytes from the start of `text` are ASCII (below 0x80); read eight at a time.
size_t ascii_prefix_length(std::string_view text);

/// How many bytes from the start of `text` a JSON string holds as they are: ASCII other than the
/// control characters, the quotation mark and the backslash.
size_t json_plain_prefix_length(std::string_view text);

/// The characters with the Unicode White_Space property.
bool is_unicode_white_space(char32_t c);

/// Valid UTF-8 text without Unicode white space at either end.
std::string_view trim_unicode_white_space(std::string_view text);

}  // namespace qvl
