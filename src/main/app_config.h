#pragma once
/// The application configuration, fixed at build time: identity, window "main", permissions,
/// embedded assets and the global script object.
#include <string_view>

#include "platform/webview/app.h"

namespace qvl {

inline constexpr std::string_view PRODUCT_NAME = "Quorvel Launcher";
inline constexpr std::string_view APP_VERSION = "1.21.0";
inline constexpr std::string_view APP_IDENTIFIER = "org.quorvel.launcher";
inline constexpr std::string_view PACKAGE_NAME = "quorvel-launcher";
inline constexpr std::string_view MAIN_WINDOW = "main";
/// Window "main"'s first page, the embedded splash page.
inline constexpr std::string_view SPLASH_PAGE = "index.html";

/// Builds the application context; fails when the version does not parse.
Result<AppContext> build_app_context(AssetTable assets);

}  // namespace qvl
