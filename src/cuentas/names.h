#pragma once
/// Minecraft name changes of a managed account.
#include <optional>
#include <string>
#include <string_view>

#include "cuentas/accounts_env.h"
#include "platform/json.h"
#include "platform/result.h"

namespace qvl {

Result<Json> name_change_info(const AccountsEnv& env, std::string_view uuid);
Result<Json> account_name_check(const AccountsEnv& env, std::string_view uuid,
                                const std::string& name);
Result<Json> account_name_change(const AccountsEnv& env, std::string_view uuid,
                                 const std::string& name);

/// "changedAt" moved 30 days later in the same text form; nothing when it cannot be computed.
std::optional<std::string> next_name_change_at(const Json& changed_at);

}  // namespace qvl
