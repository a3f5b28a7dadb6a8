// Reads the query of one browser request to the sign-in's loopback listener.
#include "cuentas/redirect_query.h"

#include <optional>

#include "platform/json.h"
#include "platform/unicode.h"

namespace qvl {
namespace {

/// The second whitespace-separated token of valid UTF-8 text, or "/" when there is none.
std::string_view request_target(std::string_view text) {
  int token = 0;
  size_t start = 0;
  bool in_token = false;
  for (size_t i = 0; i < text.size();) {
    size_t at = i;
    char32_t c = next_code_point(text, i);
    if (is_unicode_white_space(c)) {
      if (in_token && token == 2) return text.substr(start, at - start);
      in_token = false;
    } else if (!in_token) {
      in_token = true;
      ++token;
      start = at;
    }
  }
  if (in_token && token == 2) return text.substr(start);
  return "/";
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/// The standard unsigned 8-bit parse in base 16 of exactly two bytes: one or two hexadecimal
/// digits after an optional leading "+" ("+F" is 15, "++" and "F+" are nothing).
std::optional<unsigned char> parse_two_hex(char first, char second) {
  int low = hex_digit(second);
  if (low < 0) return std::nullopt;
  if (first == '+') return static_cast<unsigned char>(low);
  int high = hex_digit(first);
  if (high < 0) return std::nullopt;
  return static_cast<unsigned char>(high * 16 + low);
}

std::string decode_value(std::string_view value) {
  std::string bytes;
  bytes.reserve(value.size());
  for (size_t i = 0; i < value.size();) {
    char c = value[i];
    if (c == '%' && i + 2 < value.size()) {
      if (auto decoded = parse_two_hex(value[i + 1], value[i + 2])) {
        bytes += static_cast<char>(*decoded);
        i += 3;
        continue;
      }
    }
    bytes += c == '+' ? ' ' : c;
    ++i;
  }
  return utf8_lossy(bytes);
}

}  // namespace

RedirectQuery parse_redirect_query(std::string_view request_text) {
  const std::string text = utf8_lossy(request_text);
  std::string_view target = request_target(text);
  RedirectQuery query;
  size_t mark = target.find('?');
  if (mark == std::string_view::npos) return query;
  std::string_view rest = target.substr(mark + 1);
  for (;;) {
    size_t amp = rest.find('&');
    std::string_view piece = rest.substr(0, amp);
    size_t eq = piece.find('=');
    if (eq != std::string_view::npos) {
      query.insert_or_assign(std::string(piece.substr(0, eq)), decode_value(piece.substr(eq + 1)));
    }
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return query;
}

}  // namespace qvl
