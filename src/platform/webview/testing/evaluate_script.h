#pragma once
/// Runs a script in a window's page and gives its result; for the window tests' driver only
/// (the test-only library quorvel_platform_testing).
#include <string>

#include "platform/json.h"
#include "platform/result.h"
#include "platform/webview/app.h"

namespace qvl {

/// Runs `js` in the page's main frame as the body of an async function and gives its (awaited)
/// result as JSON.
Result<Json> evaluate_script(Window& window, const std::string& js);

}  // namespace qvl
