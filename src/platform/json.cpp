/*
 * Parses and writes JSON on top of nlohmann::json. parse_json screens the text for a byte-order
 * mark, NUL bytes and nesting deeper than JSON_MAX_DEPTH before handing it to the library, and
 * turns any exception into a failure. Both writers walk the value recursively and share
 * write_scalar and write_string, so the compact and pretty forms escape strings and format floats
 * alike. is_valid_utf8 and utf8_lossy share valid_prefix_length, which skips ASCII runs and checks
 * each multibyte sequence.
 */
#include "platform/json.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "platform/text.h"
#include "platform/unicode.h"

namespace qvl {
namespace {

// U+FFFD encoded as UTF-8; write_string and utf8_lossy each write one in place of every invalid
// sequence.
constexpr std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";

// The reader has no depth limit of its own, so nesting is counted before parsing.
bool nesting_within_limit(std::string_view text) {
  int depth = 0;
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    char c = *p++;
    // Brackets inside strings must not count, so a string is skipped whole; an unterminated string
    // ends the scan as within the limit and leaves the error to the parser.
    if (c == '"') {
      // Straight to the closing quotation mark: one preceded by an even run of backslashes.
      for (;;) {
        const char* quote = static_cast<const char*>(std::memchr(p, '"', end - p));
        if (!quote) return true;
        const char* before = quote;
        while (before > p && before[-1] == '\\') --before;
        p = quote + 1;
        if ((quote - before) % 2 == 0) break;
      }
    } else if (c == '[' || c == '{') {
      // Only the rising count is checked: with a limit of 128, the 129th open bracket not yet
      // closed returns false; stray closers may drive depth below zero without effect here.
      if (++depth > JSON_MAX_DEPTH) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

void write_escape(std::string& out, unsigned char c) {
  const char* hex = HEX_DIGITS_LOWER;
  switch (c) {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\b':
      out += "\\b";
      break;
    case '\t':
      out += "\\t";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\f':
      out += "\\f";
      break;
    case '\r':
      out += "\\r";
      break;
    default: {
      const char code[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
      out.append(code, sizeof code);
    }
  }
}

/// Keys and values alike, in one pass: text that is not valid UTF-8 is written with U+FFFD in
/// its place, so that every written document is valid UTF-8. Runs that need no escape are
/// appended whole.
void write_string(std::string& out, std::string_view s) {
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    size_t start = i;
    // Extends the run over plain ASCII and over each valid multibyte sequence; it stops at the
    // end, at an ASCII byte the plain prefix did not take, or at an invalid sequence.
    for (;;) {
      i += json_plain_prefix_length(s.substr(i));
      if (i == s.size() || static_cast<unsigned char>(s[i]) < 0x80) break;
      Utf8Sequence seq = utf8_sequence_at(s, i);
      if (!seq.valid) break;
      i += seq.length;
    }
    out.append(s.data() + start, i - start);
    if (i == s.size()) break;
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      write_escape(out, c);
      ++i;
    } else {
      out += REPLACEMENT_CHARACTER;
      i += utf8_sequence_at(s, i).length;
    }
  }
  out += '"';
}

void write_scalar(std::string& out, const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      out += "null";
      break;
    case Json::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      break;
    case Json::value_t::number_integer:
      out += std::to_string(v.get<int64_t>());
      break;
    case Json::value_t::number_unsigned:
      out += std::to_string(v.get<uint64_t>());
      break;
    case Json::value_t::number_float:
      out += format_json_float(v.get<double>());
      break;
    case Json::value_t::string:
      write_string(out, v.get_ref<const std::string&>());
      break;
    // Other types, such as binary values, are written as null.
    default:
      out += "null";
      break;
  }
}

void write_compact(std::string& out, const Json& v) {
  if (v.is_array()) {
    out += '[';
    bool first = true;
    for (const auto& e : v) {
      if (!first) out += ',';
      first = false;
      write_compact(out, e);
    }
    out += ']';
  } else if (v.is_object()) {
    out += '{';
    bool first = true;
    for (const auto& [k, e] : v.items()) {
      if (!first) out += ',';
      first = false;
      write_string(out, k);
      out += ':';
      write_compact(out, e);
    }
    out += '}';
  } else {
    write_scalar(out, v);
  }
}

void write_pretty(std::string& out, const Json& v, int level) {
  auto indent = [&](int n) { out.append(static_cast<size_t>(n) * 2, ' '); };
  // For {"a":[1]} at level 0 this writes {, newline, two spaces "a": [, newline, four spaces 1,
  // newline, two spaces ], newline, }.
  if ((v.is_array() || v.is_object()) && v.empty()) {
    out += v.is_array() ? "[]" : "{}";
  } else if (v.is_array()) {
    out += "[\n";
    bool first = true;
    for (const auto& e : v) {
      if (!first) out += ",\n";
      first = false;
      indent(level + 1);
      write_pretty(out, e, level + 1);
    }
    out += '\n';
    indent(level);
    out += ']';
  } else if (v.is_object()) {
    out += "{\n";
    bool first = true;
    for (const auto& [k, e] : v.items()) {
      if (!first) out += ",\n";
      first = false;
      indent(level + 1);
      write_string(out, k);
      out += ": ";
      write_pretty(out, e, level + 1);
    }
    out += '\n';
    indent(level);
    out += '}';
  } else {
    write_scalar(out, v);
  }
}

}  // namespace

Result<Json> parse_json(std::string_view text) {
  // The reader would skip a byte-order mark; a document may only have white space around it.
  if (text.starts_with("\xEF\xBB\xBF")) return fail("byte-order mark before the JSON document");
  // The reader takes a NUL byte for the end of its input; in JSON text it is never valid.
  if (size_t nul = text.find('\0'); nul != std::string_view::npos)
    return fail("NUL byte at offset " + std::to_string(nul) + " of the JSON text");
  if (!nesting_within_limit(text)) return fail("recursion limit exceeded");
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

std::string write_json_compact(const Json& value) {
  std::string out;
  write_compact(out, value);
  return out;
}

std::string write_json_pretty(const Json& value) {
  std::string out;
  write_pretty(out, value, 0);
  return out;
}

std::string format_json_float(double value) {
  if (!std::isfinite(value)) return "null";
  // Negative zero keeps its sign as -0.0.
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  char buf[64];
  // Scientific to_chars without a precision gives the shortest digits that read back to the same
  // double: 12.25 becomes 1.225e+01.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string sci(buf, end);
  std::string sign;
  if (sci[0] == '-') {
    sign = "-";
    sci.erase(0, 1);
  }
  size_t e = sci.find('e');
  std::string digits = sci.substr(0, e);
  // digits now holds the significant digits alone (1225 for 12.25) and exp the power of ten (1).
  if (digits.size() > 1) digits.erase(1, 1);  // drop the point
  int exp = std::stoi(sci.substr(e + 1));
  double mag = std::fabs(value);
  std::string out = sign;
  if (mag >= 1e-5 && mag < 1e16) {
    // The point goes after exp + 1 digits: 1225 with exp 1 gives 12.25, digits 12 with exp 1 pad
    // to 12.0, and 1 with exp 3 gives 1000.0.
    if (exp >= 0) {
      size_t int_len = static_cast<size_t>(exp) + 1;
      if (digits.size() <= int_len) {
        out += digits + std::string(int_len - digits.size(), '0') + ".0";
      } else {
        out += digits.substr(0, int_len) + "." + digits.substr(int_len);
      }
    } else {
      // A negative exponent puts -exp - 1 zeros after the point: 1.5e-4 gives 0.00015.
      out += "0." + std::string(static_cast<size_t>(-exp - 1), '0') + digits;
    }
  } else {
    out += digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    out += "e" + std::to_string(exp);
  }
  return out;
}

namespace {

/// The length of the valid UTF-8 text at the start of `s`.
size_t valid_prefix_length(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    // The scan stops at the first sequence that is not valid: "ab\xFFc" gives 2.
    i += ascii_prefix_length(s.substr(i));
    if (i == s.size()) break;
    Utf8Sequence seq = utf8_sequence_at(s, i);
    if (!seq.valid) break;
    i += seq.length;
  }
  return i;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  return valid_prefix_length(s) == s.size();
}

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    // Copies the longest valid run, then replaces the one invalid sequence that follows, until the
    // input is used up.
    size_t valid = valid_prefix_length(s);
    out.append(s.substr(0, valid));
    s.remove_prefix(valid);
    if (s.empty()) break;
    out += REPLACEMENT_CHARACTER;
    s.remove_prefix(utf8_sequence_at(s, 0).length);
  }
  return out;
}

const Json& json_member(const Json& value, std::string_view key) {
  // A static null lets a missing member be returned by reference, so lookups chain:
  // json_member(json_member(v, "a"), "b") is null once any step is missing.
  static const Json null_value;
  if (!value.is_object()) return null_value;
  auto it = value.find(key);
  return it == value.end() ? null_value : *it;
}

}  // namespace qvl
