/*
 * Talks to the Microsoft token endpoint, Xbox Live, XSTS and the Minecraft services for stored
 * accounts. Every request is built by base_request with the configured CA file and a timeout, sent
 * accepting any status, and reduced by read_http_reply to a status and a parsed JSON body.
 * valid_minecraft_token returns the stored Minecraft token while it has not expired; otherwise it
 * redeems the refresh token, runs the three-step chain of xbox_minecraft_login, and saves the new
 * tokens and expiry before returning. Failures are turned into Spanish texts for the user.
 */
#include "cuentas/services.h"

#include <chrono>
#include <cmath>
#include <cstdint>

#include "cuentas/store.h"

namespace qvl {
namespace {

/// Form posts to the token endpoint and JSON posts to Xbox Live, XSTS and the Minecraft login.
constexpr std::chrono::seconds POST_TIMEOUT{20};
/// Requests of the Minecraft profile API.
constexpr std::chrono::seconds PROFILE_API_TIMEOUT{15};
/// The lifetime of a Minecraft token whose login reply names none.
constexpr double DEFAULT_TOKEN_LIFETIME = 86400;

/// "XErr" of XSTS for a Microsoft account without an Xbox account.
constexpr uint64_t XERR_NO_XBOX_ACCOUNT = 2148916233;  // 0x8015DC09
/// "XErr" of XSTS for a child's account outside a Microsoft family.
constexpr uint64_t XERR_MINOR_ACCOUNT = 2148916238;  // 0x8015DC0E

constexpr std::string_view NO_CONNECTION_PREFIX = "sin conexión (";
constexpr std::string_view XBOX_LIVE_REFUSED =
    "Xbox Live rechazó la cuenta. ¿Tiene perfil de Xbox creado?";
constexpr std::string_view NO_XBOX_ACCOUNT =
    "Esta cuenta de Microsoft no tiene cuenta de Xbox. Créala en xbox.com y vuelve a intentarlo.";
constexpr std::string_view MINOR_ACCOUNT =
    "Es una cuenta de menor de edad: agrégala a una familia de Microsoft.";
constexpr std::string_view XSTS_REFUSED = "Xbox rechazó el inicio de sesión.";
constexpr std::string_view APP_NOT_APPROVED =
    "Tu app de Azure todavía no está aprobada por Mojang. Mientras, usa la cuenta de Modrinth App.";
constexpr std::string_view MINECRAFT_REFUSED =
    "Minecraft rechazó el inicio de sesión. Intenta otra vez en un momento.";
constexpr std::string_view ACCOUNT_GONE = "Esa cuenta ya no está en el launcher.";
constexpr std::string_view MICROSOFT_SESSION_EXPIRED =
    "Tu sesión de Microsoft expiró. Quita la cuenta y vuelve a iniciar sesión.";

http::Request base_request(const AccountsEnv& env, std::string method, std::string url,
                           std::chrono::seconds timeout) {
  http::Request request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.timeout = timeout;
  request.ca_file = env.settings.ca_file;
  return request;
}

// AnyStatus returns non-2xx replies as replies, so only transport failures become errors here.
Result<HttpReply> send(const http::Request& request) {
  return read_http_reply(http::send_text(request, http::StatusRule::AnyStatus));
}

/// The text of a member, or nothing when it is missing or no text.
const std::string* text_member(const Json& value, std::string_view key) {
  const Json& member = json_member(value, key);
  return member.is_string() ? &member.get_ref<const std::string&>() : nullptr;
}

/// "DisplayClaims" -> "xui" -> first element -> "uhs", or the empty text at any missing level.
std::string user_hash_of(const Json& body) {
  // {"DisplayClaims":{"xui":[{"uhs":"abc"}]}} gives "abc"; only the first element is read.
  const Json& xui = json_member(json_member(body, "DisplayClaims"), "xui");
  if (!xui.is_array() || xui.empty()) return {};
  const std::string* uhs = text_member(xui[0], "uhs");
  return uhs ? *uhs : std::string();
}

/// "XErr" as a non-negative integer, when the reply wrote one that fits 64 bits.
std::optional<uint64_t> xerr_code(const Json& body) {
  // Negative, fractional or non-number values give nothing.
  const Json& xerr = json_member(body, "XErr");
  if (xerr.is_number_unsigned()) return xerr.get<uint64_t>();
  if (xerr.is_number_integer() && xerr.get<int64_t>() >= 0) {
    return static_cast<uint64_t>(xerr.get<int64_t>());
  }
  return std::nullopt;
}

// Unknown codes keep their number in the text, such as "(XSTS 5)".
std::string xsts_failure(const Json& body) {
  auto code = xerr_code(body);
  if (!code) return std::string(XSTS_REFUSED);
  if (*code == XERR_NO_XBOX_ACCOUNT) return std::string(NO_XBOX_ACCOUNT);
  if (*code == XERR_MINOR_ACCOUNT) return std::string(MINOR_ACCOUNT);
  return "Xbox rechazó el inicio de sesión (XSTS " + std::to_string(*code) + ").";
}

}  // namespace

Result<HttpReply> read_http_reply(const Result<http::TextReply>& outcome) {
  // A transport failure reads "sin conexión (<error>)".
  if (!outcome) return fail(std::string(NO_CONNECTION_PREFIX) + outcome.error() + ")");
  HttpReply reply;
  reply.status = static_cast<uint16_t>(outcome->reply.status);
  // A body that could not be read whole counts as empty, and so does one over the limit.
  if (outcome->body && !outcome->body->empty() && outcome->body->size() <= http::TEXT_BODY_LIMIT) {
    // A body that does not parse also leaves the default Json.
    if (auto parsed = parse_json(*outcome->body)) reply.body = std::move(*parsed);
  }
  return reply;
}

Result<HttpReply> post_token_form(const AccountsEnv& env, const FormPairs& pairs) {
  http::Request request = base_request(env, "POST", env.settings.token_endpoint(), POST_TIMEOUT);
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  request.body = http::form_urlencode(pairs);
  return send(request);
}

Result<HttpReply> post_json(const AccountsEnv& env, const std::string& address, const Json& value) {
  http::Request request = base_request(env, "POST", address, POST_TIMEOUT);
  request.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
  request.body = write_json_compact(value);
  return send(request);
}

Result<HttpReply> minecraft_api_request(const AccountsEnv& env, std::string_view method,
                                        std::string_view path, std::string_view token) {
  // The path is appended to the profile endpoint; fetch_minecraft_profile passes an empty one.
  http::Request request =
      base_request(env, std::string(method), env.settings.profile_endpoint() + std::string(path),
                   PROFILE_API_TIMEOUT);
  request.headers = {{"Authorization", "Bearer " + std::string(token)}};
  return send(request);
}

Result<MinecraftLogin> xbox_minecraft_login(const AccountsEnv& env, const std::string& ms_token) {
  const Settings& s = env.settings;

  // First step: an Xbox Live user token from the Microsoft access token, sent as the RPS ticket
  // "d=<token>".
  Json user_request = {
      {"Properties",
       {{"AuthMethod", "RPS"}, {"RpsTicket", "d=" + ms_token}, {"SiteName", s.xbox_site_name}}},
      {"RelyingParty", s.xbox_relying_party},
      {"TokenType", "JWT"}};
  auto user = post_json(env, s.xbox_user_auth_endpoint(), user_request);
  if (!user) return fail(user.error());
  const std::string* user_token = text_member(user->body, "Token");
  // Judged only by the missing "Token", whatever the status.
  if (!user_token) return fail(std::string(XBOX_LIVE_REFUSED));
  // May be empty; the chain still continues and the login then sends "x=;".
  std::string user_hash = user_hash_of(user->body);

  // Second step: exchanges the user token for an XSTS token of the Minecraft relying party.
  Json xsts_request = {
      {"Properties", {{"SandboxId", "RETAIL"}, {"UserTokens", Json::array({*user_token})}}},
      {"RelyingParty", s.minecraft_relying_party},
      {"TokenType", "JWT"}};
  auto xsts = post_json(env, s.xsts_endpoint(), xsts_request);
  if (!xsts) return fail(xsts.error());
  const std::string* xsts_token = text_member(xsts->body, "Token");
  if (!xsts_token) return fail(xsts_failure(xsts->body));

  // Third step: the identity is "XBL3.0 x=<user hash>;<XSTS token>".
  Json login_request = {{"identityToken", "XBL3.0 x=" + user_hash + ";" + *xsts_token}};
  auto login = post_json(env, s.minecraft_login_endpoint(), login_request);
  if (!login) return fail(login.error());
  const std::string* access_token = text_member(login->body, "access_token");
  if (!access_token) {
    // A 403 without a token is read as the app not being approved; any other status gets the
    // generic refusal.
    return fail(std::string(login->status == 403 ? APP_NOT_APPROVED : MINECRAFT_REFUSED));
  }
  // A missing or non-number "expires_in" gives the 86400-second default.
  const Json& expires_in = json_member(login->body, "expires_in");
  return MinecraftLogin{*access_token,
                        expires_in.is_number() ? expires_in.get<double>() : DEFAULT_TOKEN_LIFETIME};
}

Result<std::string> valid_minecraft_token(const AccountsEnv& env, std::string_view uuid) {
  // A copy of the stored entry; it is changed below and written back with upsert_account.
  std::optional<Json> entry = find_account(uuid);
  if (!entry) return fail(std::string(ACCOUNT_GONE));

  const std::string* stored_token = text_member(*entry, "mc_token");
  const Json& stored_expires = json_member(*entry, "mc_expires");
  // The stored expiry already has TOKEN_EXPIRY_MARGIN subtracted, and it must be strictly later
  // than now.
  if (stored_token && stored_expires.is_number() &&
      stored_expires.get<double>() > unix_now_seconds(env)) {
    return *stored_token;
  }

  const std::string* own_client = text_member(*entry, "client_id");
  // The account's own client id wins when present and non-empty.
  std::string client_id = own_client && !own_client->empty() ? *own_client : env.settings.client_id;
  const std::string* stored_refresh = text_member(*entry, "refresh_token");
  // A missing refresh token is still sent, as an empty value.
  std::string refresh_token = stored_refresh ? *stored_refresh : std::string();

  auto reply = post_token_form(env, {{"grant_type", "refresh_token"},
                                     {"client_id", client_id},
                                     {"refresh_token", refresh_token},
                                     {"scope", std::string(OAUTH_SCOPE)}});
  if (!reply) return fail(reply.error());
  const std::string* ms_token = text_member(reply->body, "access_token");
  if (!ms_token) return fail(std::string(MICROSOFT_SESSION_EXPIRED));

  auto login = xbox_minecraft_login(env, *ms_token);
  if (!login) return fail(login.error());

  // Keeps the old refresh token when the reply does not return a new one.
  const std::string* new_refresh = text_member(reply->body, "refresh_token");
  (*entry)["refresh_token"] = new_refresh ? *new_refresh : refresh_token;
  (*entry)["mc_token"] = login->access_token;
  (*entry)["mc_expires"] = token_expiry_json(env, login->expires_in);

  // A failed save fails the call even though a new token was obtained.
  if (auto stored = upsert_account(*entry); !stored) return fail(stored.error());
  return login->access_token;
}

double unix_now_seconds(const AccountsEnv& env) {
  return env.clock->unix_seconds();
}

Json token_expiry_json(const AccountsEnv& env, double expires_in) {
  // expires_in 3600 at now 1000000 gives 1003600 minus the margin; a non-finite result is stored
  // as null, which the check in valid_minecraft_token treats as expired.
  double expires = expires_in + unix_now_seconds(env) - TOKEN_EXPIRY_MARGIN;
  return std::isfinite(expires) ? Json(expires) : Json(nullptr);
}

}  // namespace qvl
