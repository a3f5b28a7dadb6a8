#pragma once
/// The framework's own command catalogue, as manifests.
#include <vector>

#include "platform/webview/manifest.h"

namespace qvl {

/// The framework's stock manifests: its nine command families ("core:app", "core:event",
/// "core:image", "core:menu", "core:path", "core:resources", "core:tray", "core:webview",
/// "core:window") and "core", whose default set gathers the nine family default sets.
std::vector<Manifest> framework_manifests();

}  // namespace qvl
