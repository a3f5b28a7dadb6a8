#pragma once
/// The application configuration, fixed at build time: identity, window "main", permissions,
/// embedded assets and the global script object.
#include "main/app_identity.h"
#include "platform/webview/app.h"

namespace qvl {

/// Builds the application context; fails when the version does not parse.
Result<AppContext> build_app_context(AssetTable assets);

}  // namespace qvl
