#pragma once
/// One call of the engine's HTTP API. It needs only HTTP, so the accounts can reach the engine
/// without the "api" command that sits above them.
#include <string>

#include "platform/json.h"
#include "platform/result.h"

namespace qvl {

/// One call of the engine's HTTP API: POST "/api/<name>" with the arguments array.
Result<Json> engine_api_call(const std::string& port, const std::string& name, const Json& args);

}  // namespace qvl
