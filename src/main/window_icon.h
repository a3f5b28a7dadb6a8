#pragma once
/// The default window icon, made from the executable's icon group 32512.
#include <optional>

#include "platform/webview/app.h"

namespace qvl {

/// Absent when the icon cannot be read (always on systems without executable icon resources).
std::optional<RgbaImage> default_window_icon();

}  // namespace qvl
