#pragma once
/// Requests to the Microsoft token endpoint, Xbox Live, XSTS and the Minecraft services, the Xbox
/// token chain, and a usable Minecraft token for a stored account.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cuentas/accounts_env.h"
#include "platform/http.h"
#include "platform/json.h"
#include "platform/result.h"

namespace qvl {

/// A request that got any HTTP reply: its status and its body as JSON (null when not JSON).
struct HttpReply {
  uint16_t status = 0;
  Json body;
};

/// The Minecraft services access token and its lifetime in seconds.
struct MinecraftLogin {
  std::string access_token;
  double expires_in = 86400;
};

using FormPairs = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::string_view OAUTH_SCOPE = "XboxLive.signin offline_access";
/// A stored Minecraft token is given up this long before the end of its announced lifetime; the
/// sign-in and the refresh both store "mc_expires" this much early.
inline constexpr double TOKEN_EXPIRY_MARGIN = 300;

/// "sin conexión (" + the client's text + ")" when no reply came; else the reply of any status.
Result<HttpReply> read_http_reply(const Result<http::TextReply>& outcome);

Result<HttpReply> post_token_form(const AccountsEnv& env, const FormPairs& pairs);
Result<HttpReply> post_json(const AccountsEnv& env, const std::string& address, const Json& value);
/// `path` is relative to the profile endpoint ("" for the profile itself).
Result<HttpReply> minecraft_api_request(const AccountsEnv& env, std::string_view method,
                                        std::string_view path, std::string_view token);

Result<MinecraftLogin> xbox_minecraft_login(const AccountsEnv& env, const std::string& ms_token);

/// The stored token while it is valid, else a refreshed one (stored first).
Result<std::string> valid_minecraft_token(const AccountsEnv& env, std::string_view uuid);

double unix_now_seconds(const AccountsEnv& env);

/// The "mc_expires" value of a token that lives `expires_in` seconds from now, less
/// TOKEN_EXPIRY_MARGIN; null when that is not a finite number.
Json token_expiry_json(const AccountsEnv& env, double expires_in);

}  // namespace qvl
