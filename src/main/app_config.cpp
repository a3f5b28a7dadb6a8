/*
 * Builds the application context once at start-up from constants fixed at build time. The
 * compiled-in version must parse as a semantic version before anything else is filled in. The
 * context then gets the identity, one frameless, centred main window on the splash page, the
 * resolved permission tables, the embedded assets, both icons and the global script. A failure in
 * the version check or in the permission tables is returned as the error.
 */
#include "main/app_config.h"

#include <charconv>

#include "main/capabilities.h"
#include "main/splash_assets.h"
#include "main/window_icon.h"
#include "platform/webview/global_script.h"

namespace qvl {
namespace {

// A semantic version: three dot-separated numbers without leading zeros, then an optional
// pre-release ("-...") and build metadata ("+...").
bool parses_as_semver(std::string_view v) {
  // The core ends at the first "-" or "+", and whatever follows is not checked, so "1.21.0-beta+7"
  // passes on "1.21.0".
  size_t end = v.find_first_of("-+");
  std::string_view core = v.substr(0, end);
  int parts = 0;
  while (!core.empty()) {
    size_t dot = core.find('.');
    std::string_view n = core.substr(0, dot);
    // Empty parts ("1..0") and leading zeros ("01") fail, while a lone "0" passes.
    if (n.empty() || (n.size() > 1 && n[0] == '0')) return false;
    uint64_t value;
    auto [p, ec] = std::from_chars(n.data(), n.data() + n.size(), value);
    // Non-digits, a partly numeric part such as "2a", and values too large for 64 bits all fail
    // here.
    if (ec != std::errc() || p != n.data() + n.size()) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    core.remove_prefix(dot + 1);
    // A trailing dot fails here; without this check "1.2.3." would pass with three parts.
    if (core.empty()) return false;
  }
  return parts == 3;
}

}  // namespace

Result<AppContext> build_app_context(AssetTable assets) {
  if (!parses_as_semver(APP_VERSION)) return fail("versión no válida: " + std::string(APP_VERSION));
  AppContext ctx;
  ctx.config.product_name = PRODUCT_NAME;
  ctx.config.version = APP_VERSION;
  ctx.config.identifier = APP_IDENTIFIER;
  ctx.config.windows.push_back(WindowConfig{
      .label = std::string(MAIN_WINDOW),
      .url = std::string(SPLASH_PAGE),
      .title = std::string(PRODUCT_NAME),
      .width = 1240,
      .height = 780,
      .min_width = 980,
      .min_height = 640,
      .center = true,
      .decorations = false,
  });
  auto permissions = try_build_permission_tables();
  if (!permissions) return fail(permissions.error());
  ctx.permissions = std::move(*permissions);
  ctx.assets = std::move(assets);
  ctx.default_window_icon = default_window_icon();
  ctx.window_icon_png = app_icon_png();
  ctx.global_script = webview_global_script();
  return ctx;
}

}  // namespace qvl
