#pragma once
/// The page command "api": named calls answered by the accounts dispatcher or the engine.
#include <string>

#include "platform/json.h"
#include "platform/result.h"
#include "platform/webview/app.h"

namespace qvl {

/// Starts the asynchronous "api" task for one page call; returns at once.
void api_command(AppHandle app, PageCall call);

/// True when `name` is a usable engine function name: [A-Za-z0-9_]+, not starting with "_".
bool valid_function_name(const std::string& name);

/// The work of one call on the blocking pool: the dispatcher first, else the engine.
Result<Json> api_blocking_call(std::string port, std::string name, Json args);

/// One call of the engine's HTTP API: POST "/api/<name>" with the arguments array.
Result<Json> engine_api_call(const std::string& port, const std::string& name, const Json& args);

}  // namespace qvl
