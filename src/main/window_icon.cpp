#include "main/window_icon.h"

#include <algorithm>

namespace qvl {

int icon_metric_or_default(int metric) {
  return metric < 1 ? FALLBACK_ICON_SIDE : metric;
}

Result<IconPixels> icon_pixels_from_bitmaps(uint32_t width, uint32_t height, BitmapRead color,
                                            const std::optional<BitmapRead>& mask) {
  const size_t bytes = size_t{width} * height * 4;
  if (color.rows < height || color.bgra.size() < bytes)
    return fail("el icono no se pudo leer entero");
  color.bgra.resize(bytes);

  bool has_alpha = false;
  for (size_t i = 3; i < bytes; i += 4) has_alpha = has_alpha || color.bgra[i] != 0;
  if (!has_alpha) {
    if (!mask) return fail("la máscara del icono no se pudo leer");
    const size_t pixels = std::min(bytes, mask->bgra.size()) / 4;
    for (size_t p = 0; p < pixels; ++p) color.bgra[p * 4 + 3] = mask->bgra[p * 4] == 0 ? 255 : 0;
  }
  for (size_t i = 0; i < bytes; i += 4) std::swap(color.bgra[i], color.bgra[i + 2]);
  return IconPixels{width, height, std::move(color.bgra)};
}

std::optional<IconPixels> default_window_icon() {
  // Executables carry no icon resources here; the window shows the embedded PNG application
  // icon instead (AppContext::window_icon_png). A Windows build loads icon group
  // APP_ICON_RESOURCE at the large-icon metrics and feeds its bitmaps to
  // icon_pixels_from_bitmaps.
  return std::nullopt;
}

}  // namespace qvl
