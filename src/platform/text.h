#pragma once
/// Small helpers over ASCII text, the same whatever the locale.
#include <string>
#include <string_view>

namespace qvl {

inline constexpr char HEX_DIGITS_LOWER[] = "0123456789abcdef";
inline constexpr char HEX_DIGITS_UPPER[] = "0123456789ABCDEF";

constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

/// Only A-Z change; every other byte (UTF-8 included) stays as it is.
std::string ascii_lower(std::string_view s);

/// Equal when lower-cased as above.
bool ascii_iequals(std::string_view a, std::string_view b);

constexpr bool is_ascii_alnum(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

/// [A-Za-z0-9_]: a character of the names that the engine and the accounts accept.
constexpr bool is_name_char(char c) {
  return is_ascii_alnum(c) || c == '_';
}

/// The value of one hexadecimal digit (either case); -1 for any other character.
constexpr int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/// Percent-encoding with upper-case digits: ASCII letters, digits and the characters of
/// `also_kept` stay; a space becomes "+" when `space_as_plus`; every other byte becomes "%XX".
std::string url_encode(std::string_view text, std::string_view also_kept, bool space_as_plus);

}  // namespace qvl
