#pragma once
/// The application's own permission manifest and the two capabilities of its pages, resolved
/// into the table that every page call is tested against.
#include <span>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "platform/webview/permissions.h"

namespace qvl {

/// The program's own commands, which pages call by these plain names.
inline constexpr std::string_view APP_COMMANDS[] = {"api", "estado_actual"};

/// The window label pattern of both capabilities.
inline constexpr std::string_view MAIN_WINDOW_PATTERN = "main";

/// The address pattern of the engine's page, on whatever port the engine announces.
inline constexpr std::string_view ENGINE_PAGE_URL_PATTERN = "http://127.0.0.1:*/*";

/// The application's manifest: "allow-<cmd>" and "deny-<cmd>" for each of APP_COMMANDS.
Manifest application_manifest();

/// `splash` (the embedded splash page) and `engine-page` (the engine's page on 127.0.0.1).
std::vector<Capability> application_capabilities();

/// The application manifest and the framework's stock manifests, with the capabilities
/// resolved into the tables.
Result<PermissionTables> try_build_permission_tables();

}  // namespace qvl
