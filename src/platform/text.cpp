/*
 * Implements the locale-independent ASCII lower-casing, case-insensitive comparison and
 * percent-encoding declared in the header.
 */
#include "platform/text.h"

#include <algorithm>

namespace qvl {

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

std::string url_encode(std::string_view text, std::string_view also_kept, bool space_as_plus) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (is_ascii_alnum(static_cast<char>(c)) ||
        (c != 0 && also_kept.find(static_cast<char>(c)) != std::string_view::npos)) {
      out += static_cast<char>(c);
    } else if (c == ' ' && space_as_plus) {
      out += '+';
    } else {
      out += '%';
      // The high nibble is written before the low one: byte 0xE9 becomes "%E9", and a '/' that is
      // not in also_kept becomes "%2F".
      out += HEX_DIGITS_UPPER[c >> 4];
      out += HEX_DIGITS_UPPER[c & 15];
    }
  }
  return out;
}

}  // namespace qvl
