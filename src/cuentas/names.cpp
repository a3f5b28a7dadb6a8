/*
 * Handles name changes of a managed account through the Minecraft profile API: when the next
 * change is allowed, whether a name is free, and the change itself. Each request first obtains a
 * usable token from valid_minecraft_token, sends it with minecraft_api_request, and turns replies
 * other than 200 into Spanish failure texts. next_name_change_at splits off the date part of
 * "changedAt", moves it with overflow-checked calendar arithmetic and joins it again with the
 * untouched time part. A successful change rewrites the stored username and empties the profile
 * cache, so later profile reads fetch the new name.
 */
#include "cuentas/names.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <vector>

#include "cuentas/dispatcher.h"
#include "cuentas/profile_cache.h"
#include "cuentas/services.h"
#include "cuentas/store.h"

namespace qvl {
namespace {

/// Days between a name change and the next one that Mojang allows.
constexpr int64_t NAME_CHANGE_INTERVAL_DAYS = 30;

// account_name_change returns this before any token or network work when the name fails
// valid_player_name.
const char* const NAME_RULE_TEXT =
    "El nombre debe tener de 3 a 16 caracteres: "
    "letras, números o guion bajo (_).";

// Used by the info and availability requests; status 500, for example, gives "...error (500).".
std::string mojang_error(uint16_t status) {
  return "Mojang respondió con un error (" + std::to_string(status) + ").";
}

/// Signed 64-bit arithmetic that reports overflow instead of wrapping.
bool checked_add(int64_t a, int64_t b, int64_t& out) {
  // For b > 0 the sum passes max exactly when a > max - b, and for b < 0 it passes min exactly
  // when a < min - b; neither bound computation can overflow itself.
  if ((b > 0 && a > std::numeric_limits<int64_t>::max() - b) ||
      (b < 0 && a < std::numeric_limits<int64_t>::min() - b)) {
    // `out` is left unchanged on failure.
    return false;
  }
  out = a + b;
  return true;
}

/// `factor` is a positive constant.
bool checked_mul(int64_t a, int64_t factor, int64_t& out) {
  // With a positive factor, truncated division makes both bounds exact: a product is refused only
  // when it would really leave the range.
  if (a > std::numeric_limits<int64_t>::max() / factor ||
      a < std::numeric_limits<int64_t>::min() / factor) {
    return false;
  }
  out = a * factor;
  return true;
}

/// Rounds toward minus infinity; `b` is positive.
int64_t floor_div(int64_t a, int64_t b) {
  // C++ division truncates toward zero, so an inexact negative quotient is one too high:
  // floor_div(-1, 400) has q = 0 and remainder -1, and returns -1.
  int64_t q = a / b;
  return (a % b != 0 && a < 0) ? q - 1 : q;
}

/// Digits with one optional leading "+" or "-", nothing else, within the signed 64-bit range.
std::optional<int64_t> parse_i64(std::string_view text) {
  // from_chars accepts a leading "-" but not "+", so "+" is removed by hand; "+-5" is refused so
  // that only one sign can appear.
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-')) return std::nullopt;
  }
  // Covers both "" and a lone "+".
  if (text.empty()) return std::nullopt;
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Trailing characters ("12a") and values outside 64 bits both give nothing.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Fields are taken as parsed and never range-checked, so month 13 or day 40 reach add_days and are
// carried into later months.
struct CivilDate {
  int64_t year;
  int64_t month;
  int64_t day;
};

/// The proleptic Gregorian date `days` later, months and days outside the calendar carried through
/// the usual days-from-civil and civil-from-days steps; nothing when a step overflows.
std::optional<CivilDate> add_days(CivilDate date, int64_t days) {
  // Counting the year from March puts the leap day last: 2024-02-10 becomes year 2023 with month
  // index 11, 2024-05-10 stays 2024 with index 2.
  int64_t y = date.year, m = date.month, d = date.day;
  int64_t year_from_march = 0, month_from_march = 0;
  if (m < 3) {
    if (!checked_add(y, -1, year_from_march)) return std::nullopt;
    month_from_march = m + 9;
  } else {
    year_from_march = y;
    month_from_march = m - 3;
  }
  // A 400-year era has 146097 days; floor_div keeps yoe within 0..399 even for negative years.
  int64_t era = floor_div(year_from_march, 400);
  int64_t yoe = year_from_march - 400 * era;

  int64_t doy = 0;
  // (153 * index + 2) / 5 is the number of days before that month counted from March: index 2
  // (May) gives 308 / 5 = 61, that is March's 31 plus April's 30.
  if (!checked_mul(month_from_march, 153, doy) || !checked_add(doy, 2, doy)) return std::nullopt;
  doy /= 5;
  if (!checked_add(doy, d, doy) || !checked_add(doy, -1, doy)) return std::nullopt;

  int64_t doe = 365 * yoe + yoe / 4 - yoe / 100;
  if (!checked_add(doe, doy, doe)) return std::nullopt;

  int64_t n = 0;
  // n counts days from the start of the calendar's era zero, with the requested days added.
  if (!checked_mul(era, 146097, n) || !checked_add(n, doe, n) || !checked_add(n, days, n)) {
    return std::nullopt;
  }

  // The inverse steps: yoe2 drops the leap days to find the year within the era, and month indexes
  // 10 and 11 (January, February) belong to the following calendar year, hence the +1 below.
  int64_t era2 = floor_div(n, 146097);
  int64_t doe2 = n - 146097 * era2;
  int64_t yoe2 = (doe2 - doe2 / 1460 + doe2 / 36524 - doe2 / 146096) / 365;
  int64_t doy2 = doe2 - (365 * yoe2 + yoe2 / 4 - yoe2 / 100);
  int64_t mp2 = (5 * doy2 + 2) / 153;
  int64_t d2 = doy2 - (153 * mp2 + 2) / 5 + 1;
  int64_t m2 = mp2 < 10 ? mp2 + 3 : mp2 - 9;
  int64_t y2 = yoe2 + 400 * era2 + (m2 < 3 ? 1 : 0);
  return CivilDate{y2, m2, d2};
}

/// Decimal, zero-filled to `width` characters with a minus sign counted and in front.
std::string zero_filled(int64_t value, size_t width) {
  // zero_filled(-5, 4) gives "-005"; width is only a minimum, so zero_filled(12345, 4) stays
  // "12345".
  bool negative = value < 0;
  // Through unsigned so that the smallest value has a magnitude too.
  uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  std::string digits = std::to_string(magnitude);
  size_t used = digits.size() + (negative ? 1 : 0);
  std::string out = negative ? "-" : "";
  if (used < width) out.append(width - used, '0');
  return out + digits;
}

/// The reason Mojang gives for a refused change: details.status, else errorMessage, else "".
std::string refusal_reason(const Json& body) {
  // details.status is preferred over errorMessage when both are text.
  const Json& detail = json_member(json_member(body, "details"), "status");
  if (detail.is_string()) return detail.get<std::string>();
  const Json& message = json_member(body, "errorMessage");
  if (message.is_string()) return message.get<std::string>();
  return {};
}

// Order matters: 403 wins over any reason; then the reason text is searched for "DUPLICATE" and
// "NOT_ALLOWED" at any status; 400 with no known reason gives "Nombre no válido." and other
// statuses the generic text.
std::string refusal_text(uint16_t status, const std::string& reason) {
  if (status == 403)
    return "Todavía no puedes cambiar el nombre: Mojang solo lo permite cada "
           "30 días.";
  if (reason.find("DUPLICATE") != std::string::npos) return "Ese nombre ya lo tiene alguien.";
  if (reason.find("NOT_ALLOWED") != std::string::npos) return "Mojang no permite ese nombre.";
  if (status != 400) {
    return "Mojang respondió con un error (" + std::to_string(status) + "). Intenta más tarde.";
  }
  return "Nombre no válido.";
}

}  // namespace

// "2024-01-20T10:00:00Z" gives "2024-02-19T10:00:00Z": only the date moves, and everything after
// "T" is copied as it stands.
std::optional<std::string> next_name_change_at(const Json& changed_at) {
  if (!changed_at.is_string()) return std::nullopt;
  const std::string& text = changed_at.get_ref<const std::string&>();
  size_t t = text.find('T');
  if (t == std::string::npos) return std::nullopt;
  std::string_view date(text.data(), t);
  std::string_view rest(text.data() + t + 1, text.size() - t - 1);

  int64_t parts[3];
  size_t start = 0;
  // Reads exactly three "-"-separated pieces; "2024-1-5" is accepted and printed zero-filled, and
  // text after a fourth "-" is not read.
  for (int i = 0; i < 3; ++i) {
    // Only reached when an earlier piece had no following "-", as with "2024-01".
    if (start > date.size()) return std::nullopt;
    size_t dash = date.find('-', start);
    size_t end = dash == std::string_view::npos ? date.size() : dash;
    auto value = parse_i64(date.substr(start, end - start));
    if (!value) return std::nullopt;
    parts[i] = *value;
    // Past the end when there was no further "-": a missing piece then fails above.
    start = dash == std::string_view::npos ? date.size() + 1 : dash + 1;
  }

  auto next = add_days({parts[0], parts[1], parts[2]}, NAME_CHANGE_INTERVAL_DAYS);
  if (!next) return std::nullopt;
  return zero_filled(next->year, 4) + "-" + zero_filled(next->month, 2) + "-" +
         zero_filled(next->day, 2) + "T" + std::string(rest);
}

// Missing or mistyped members do not fail: "allowed" becomes false, and "changedAt" and "nextAt"
// become null.
Result<Json> name_change_info(const AccountsEnv& env, std::string_view uuid) {
  auto token = valid_minecraft_token(env, uuid);
  if (!token) return fail(std::move(token.error()));
  auto reply = minecraft_api_request(env, "GET", "/namechange", *token);
  if (!reply) return fail(std::move(reply.error()));
  if (reply->status != 200) return fail(mojang_error(reply->status));

  const Json& allowed = json_member(reply->body, "nameChangeAllowed");
  const Json& changed_at = json_member(reply->body, "changedAt");
  Json info = Json::object();
  info["allowed"] = allowed.is_boolean() ? allowed.get<bool>() : false;
  info["changedAt"] = changed_at.is_string() ? changed_at : Json(nullptr);
  auto next = next_name_change_at(changed_at);
  info["nextAt"] = next ? Json(*next) : Json(nullptr);
  return info;
}

Result<Json> account_name_check(const AccountsEnv& env, std::string_view uuid,
                                const std::string& name) {
  // An invalid name is a successful "INVALID" answer with no request, unlike account_name_change,
  // which fails.
  if (!valid_player_name(name)) return Json("INVALID");
  auto token = valid_minecraft_token(env, uuid);
  if (!token) return fail(std::move(token.error()));
  auto reply = minecraft_api_request(env, "GET", "/name/" + name + "/available", *token);
  if (!reply) return fail(std::move(reply.error()));
  if (reply->status != 200) return fail(mojang_error(reply->status));
  const Json& status = json_member(reply->body, "status");
  // A reply without a text "status" counts as "NOT_ALLOWED".
  return status.is_string() ? status : Json("NOT_ALLOWED");
}

Result<Json> account_name_change(const AccountsEnv& env, std::string_view uuid,
                                 const std::string& name) {
  if (!valid_player_name(name)) return fail(NAME_RULE_TEXT);
  auto token = valid_minecraft_token(env, uuid);
  if (!token) return fail(std::move(token.error()));
  auto reply = minecraft_api_request(env, "PUT", "/name/" + name, *token);
  if (!reply) return fail(std::move(reply.error()));
  // Mojang's refusal reason decides the text; see refusal_text.
  if (reply->status != 200) return fail(refusal_text(reply->status, refusal_reason(reply->body)));

  const Json& granted = json_member(reply->body, "name");
  // Prefers the name as Mojang reports it, falling back to the requested one.
  std::string new_name = granted.is_string() ? granted.get<std::string>() : name;
  // An account no longer stored still gets a successful answer; a failed save fails the call even
  // though Mojang already answered 200.
  if (auto entry = find_account(uuid)) {
    (*entry)["username"] = new_name;
    if (auto saved = upsert_account(*entry); !saved) return fail(std::move(saved.error()));
  }
  // Cached profiles are keyed by token, not account, and would still carry the old name.
  empty_profile_cache();

  Json answer = Json::object();
  answer["accounts"] = list_accounts_public();
  answer["name"] = new_name;
  return answer;
}

}  // namespace qvl
