#pragma once
/// The shell's command handler for page calls.
#include "platform/webview/app.h"

namespace qvl {

/// Answers "estado_actual", starts the "api" task, and leaves every other name to the framework.
bool invoke_handler(AppHandle& app, PageCall& call);

}  // namespace qvl
