#pragma once
/// Browser sign-in with a Microsoft account: OAuth 2.0 with PKCE through a loopback listener.
#include <atomic>
#include <map>
#include <string>
#include <string_view>

#include "cuentas/accounts_env.h"
#include "platform/json.h"
#include "platform/result.h"

namespace qvl {

extern std::atomic<bool> MS_BROWSER_CANCELLED;

/// Signs a player in and stores the account; answers {"type","username","uuid"}.
Result<Json> browser_sign_in(const AccountsEnv& env, std::string_view engine_port);

/// n random bytes in URL-safe Base64 without padding.
std::string random_base64url(size_t n);

/// Keeps ASCII letters, digits and "-_.~"; every other byte becomes "%XX".
std::string percent_encode(std::string_view text);

using RedirectQuery = std::map<std::string, std::string>;
RedirectQuery parse_redirect_query(std::string_view request_text);

}  // namespace qvl
