#pragma once
/// Untyped JSON values with keys kept in byte order, the reader's rules, and our two written forms.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace qvl {

using Json = nlohmann::json;

/// Deepest nesting of arrays and objects the reader accepts.
inline constexpr int JSON_MAX_DEPTH = 128;

/// One JSON document with only white space around it; duplicate keys keep the last value.
/// Integers that fit 64 bits stay integers, every other number is a 64-bit float.
Result<Json> parse_json(std::string_view text);

/// Compact form: no white space, keys in byte order, the standard escapes only.
std::string write_json_compact(const Json& value);

/// The pretty form of accounts.json: two spaces per level, "key": value, no final line break.
std::string write_json_pretty(const Json& value);

/// Shortest round-trip float text: plain between 1e-5 and 1e16 (12.0, 12.25), else 1e16, 1.5e-7.
std::string format_json_float(double value);

/// Invalid UTF-8 sequences each become U+FFFD.
std::string utf8_lossy(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

/// The member `key` of an object, or null (also when `value` is no object).
const Json& json_member(const Json& value, std::string_view key);

}  // namespace qvl
