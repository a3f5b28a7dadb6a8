#include "platform/json.h"

#include <charconv>
#include <cmath>

#include "platform/text.h"

namespace qvl {
namespace {

// The reader has no depth limit of its own, so nesting is counted before parsing.
bool nesting_within_limit(std::string_view text) {
  int depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > JSON_MAX_DEPTH) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

/// Keys and values alike: text that is not valid UTF-8 is written with U+FFFD in its place, so
/// that every written document is valid UTF-8.
void write_string(std::string& out, const std::string& raw) {
  const char* hex = HEX_DIGITS_LOWER;
  std::string repaired;
  const std::string& s = is_valid_utf8(raw) ? raw : (repaired = utf8_lossy(raw));
  out += '"';
  for (unsigned char c : s) {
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
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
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
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string sci(buf, end);
  std::string sign;
  if (sci[0] == '-') {
    sign = "-";
    sci.erase(0, 1);
  }
  size_t e = sci.find('e');
  std::string digits = sci.substr(0, e);
  if (digits.size() > 1) digits.erase(1, 1);  // drop the point
  int exp = std::stoi(sci.substr(e + 1));
  double mag = std::fabs(value);
  std::string out = sign;
  if (mag >= 1e-5 && mag < 1e16) {
    if (exp >= 0) {
      size_t int_len = static_cast<size_t>(exp) + 1;
      if (digits.size() <= int_len) {
        out += digits + std::string(int_len - digits.size(), '0') + ".0";
      } else {
        out += digits.substr(0, int_len) + "." + digits.substr(int_len);
      }
    } else {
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

/// At byte `i`: the length of the valid UTF-8 sequence that starts there (above 0), or, negated,
/// the length of the maximal invalid prefix that one U+FFFD replaces (as the WHATWG decoder does).
ptrdiff_t sequence_at(std::string_view s, size_t i) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t n = s.size();
  unsigned char c = p[i];
  if (c < 0x80) return 1;
  size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return -1;
  }
  for (size_t j = 1; j <= need; ++j) {
    if (i + j >= n) return -static_cast<ptrdiff_t>(j);
    unsigned char b = p[i + j];
    unsigned char l = j == 1 ? lo : 0x80, h = j == 1 ? hi : 0xBF;
    if (b < l || b > h) return -static_cast<ptrdiff_t>(j);
  }
  return static_cast<ptrdiff_t>(need + 1);
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    ptrdiff_t len = sequence_at(s, i);
    if (len < 0) return false;
    i += static_cast<size_t>(len);
  }
  return true;
}

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    ptrdiff_t len = sequence_at(s, i);
    if (len > 0) {
      out.append(s.substr(i, static_cast<size_t>(len)));
      i += static_cast<size_t>(len);
    } else {
      out += "\xEF\xBF\xBD";
      i += static_cast<size_t>(-len);
    }
  }
  return out;
}

const Json& json_member(const Json& value, std::string_view key) {
  static const Json null_value;
  if (!value.is_object()) return null_value;
  auto it = value.find(key);
  return it == value.end() ? null_value : *it;
}

}  // namespace qvl
