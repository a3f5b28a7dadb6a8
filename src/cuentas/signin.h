#pragma once
/// Browser sign-in with a Microsoft account: OAuth 2.0 with PKCE through a loopback listener.
#include <atomic>
#include <string>
#include <string_view>

#include "cuentas/accounts_env.h"
#include "platform/json.h"
#include "platform/result.h"

namespace qvl {

extern std::atomic<bool> MS_BROWSER_CANCELLED;

/// Signs a player in and stores the account; answers {"type","username","uuid"}.
Result<Json> browser_sign_in(const AccountsEnv& env, std::string_view engine_port);

}  // namespace qvl
