#pragma once
/// Small Unicode helpers over UTF-8 text.
#include <string_view>

namespace qvl {

/// The code point at `i` of valid UTF-8 text; moves `i` past it. A sequence cut short at the end
/// is read as far as it goes.
char32_t next_code_point(std::string_view text, size_t& i);

/// The characters with the Unicode White_Space property.
bool is_unicode_white_space(char32_t c);

/// Valid UTF-8 text without Unicode white space at either end.
std::string_view trim_unicode_white_space(std::string_view text);

}  // namespace qvl
