#pragma once
/// The page command "api": named calls answered by the accounts dispatcher or the engine.
#include <functional>
#include <string>
#include <string_view>

#include "cuentas/dispatcher.h"
#include "platform/json.h"
#include "platform/result.h"
#include "platform/webview/app.h"

namespace qvl {

/// Offers one call to the accounts subsystem; the program uses `accounts_dispatch`.
using AccountsDispatch =
    std::function<DispatchOutcome(std::string_view name, const Json& args, std::string_view port)>;

/// Starts the asynchronous "api" task for one page call; returns at once.
void api_command(PageCall call);
/// The same with another dispatcher in front of the engine (tests).
void api_command(PageCall call, AccountsDispatch dispatch);

/// True when `name` is a usable engine function name: [A-Za-z0-9_]+, not starting with "_".
bool valid_function_name(const std::string& name);

/// The work of one call on the blocking pool: the dispatcher first, else the engine.
Result<Json> api_blocking_call(std::string port, std::string name, Json args);
Result<Json> api_blocking_call(std::string port, std::string name, Json args,
                               const AccountsDispatch& dispatch);

}  // namespace qvl
