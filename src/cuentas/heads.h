#pragma once
/// Player heads: the active skin's 8x8 face with its hat layer, enlarged to 64x64, cached as PNG.
#include <string_view>

#include "cuentas/accounts_env.h"
#include "platform/json.h"
#include "platform/result.h"

namespace qvl {

/// "data:image/png;base64,..." as a JSON string, or a failure text.
Result<Json> account_head_data_url(const AccountsEnv& env, std::string_view uuid);

}  // namespace qvl
