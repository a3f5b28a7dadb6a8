#pragma once
/// The default window icon, made from the executable's icon group 32512.
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/result.h"
#include "platform/webview/app.h"

namespace qvl {

/// The icon group the window icon is loaded from.
inline constexpr int APP_ICON_RESOURCE = 32512;

/// The side used for an icon metric the system reports as below 1.
inline constexpr int FALLBACK_ICON_SIDE = 32;

/// One icon metric (large-icon width or height) as the icon is loaded at.
int icon_metric_or_default(int metric);

/// What one read of an icon bitmap gave: 32-bit pixels (blue, green, red, alpha), top row
/// first, and how many rows the read reported.
struct BitmapRead {
  std::vector<uint8_t> bgra;
  uint32_t rows = 0;
};

/// The pixel work on an icon's colour and mask bitmaps: fails when the colour read gave fewer
/// rows (or bytes) than `height`; when no colour pixel has a non-zero alpha, takes the alpha
/// from the mask (255 where a mask pixel's first byte is 0, else 0) over as many pixels as both
/// buffers hold, failing when the mask could not be read (`mask` absent); then swaps blue and
/// red. The result is RGBA, rows top first.
Result<IconPixels> icon_pixels_from_bitmaps(uint32_t width, uint32_t height, BitmapRead color,
                                            const std::optional<BitmapRead>& mask);

/// Absent when the icon cannot be read (always on systems without executable icon resources).
std::optional<IconPixels> default_window_icon();

}  // namespace qvl
