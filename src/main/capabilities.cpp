/*
 * Declares the program's own commands as a manifest, puts it first and the framework's stock
 * manifests after it, and resolves them all against two capabilities for window "main". The splash
 * page gets status reading and basic window moves. The engine's loopback page may also call "api",
 * hear events, and maximise, focus or restore the window. Resolution errors come back unchanged.
 */
#include "main/capabilities.h"

#include <string>

namespace qvl {

Manifest application_manifest() {
  return command_manifest("", "", APP_COMMANDS, std::nullopt);
}

std::vector<Capability> application_capabilities() {
  Capability splash{
      .identifier = "splash",
      .windows = {std::string(MAIN_WINDOW_PATTERN)},
      .webviews = {},
      .local = true,
      .remote_urls = {},
      .permissions = {"core:default", "allow-estado-actual", "core:window:allow-close",
                      "core:window:allow-minimize", "core:window:allow-start-dragging"},
  };
  // This grant lists "allow-api" but not "allow-estado-actual", while the splash grant has the
  // reverse.
  Capability engine_page{
      .identifier = "engine-page",
      .windows = {std::string(MAIN_WINDOW_PATTERN)},
      .webviews = {},
      .local = true,
      .remote_urls = {std::string(ENGINE_PAGE_URL_PATTERN)},
      .permissions = {"allow-api", "core:event:default", "core:window:default",
                      "core:window:allow-close", "core:window:allow-minimize",
                      "core:window:allow-start-dragging", "core:window:allow-set-focus",
                      "core:window:allow-toggle-maximize", "core:window:allow-unminimize",
                      "core:window:allow-internal-toggle-maximize"},
  };
  return {std::move(splash), std::move(engine_page)};
}

Result<PermissionTables> try_build_permission_tables() {
  std::vector<Manifest> manifests;
  manifests.push_back(application_manifest());
  for (auto& m : framework_manifests()) manifests.push_back(std::move(m));
  return resolve_permission_tables(std::move(manifests), application_capabilities());
}

}  // namespace qvl
