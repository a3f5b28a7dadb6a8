/*
 * Builds the window icon from the executable's icon resource at the system's large-icon size. It
 * reads the colour bitmap and an optional mask, checks that the colour read covers the whole size,
 * takes alpha from the mask when the colour has none, and reorders BGRA into RGBA. Any read or
 * pixel failure yields no icon rather than an error.
 */
#include "main/window_icon.h"

#include <algorithm>

#include "platform/icon_resource.h"

namespace qvl {

int icon_metric_or_default(int metric) {
  return metric < 1 ? FALLBACK_ICON_SIDE : metric;
}

Result<IconPixels> icon_pixels_from_bitmaps(uint32_t width, uint32_t height, BitmapRead color,
                                            const std::optional<BitmapRead>& mask) {
  // Four bytes per pixel, counted in size_t: 32×32 gives 4096, and any extra bytes read are cut
  // off by the resize below.
  const size_t bytes = size_t{width} * height * 4;
  if (color.rows < height || color.bgra.size() < bytes)
    return fail("el icono no se pudo leer entero");
  color.bgra.resize(bytes);

  bool has_alpha = false;
  // An all-zero alpha channel means the colour bitmap carries no transparency, so the mask
  // supplies it, with a mask byte of 0 meaning opaque.
  for (size_t i = 3; i < bytes; i += 4) has_alpha = has_alpha || color.bgra[i] != 0;
  if (!has_alpha) {
    if (!mask) return fail("la máscara del icono no se pudo leer");
    // When the mask holds fewer pixels than the colour, the remaining pixels keep their alpha of
    // 0.
    const size_t pixels = std::min(bytes, mask->bgra.size()) / 4;
    for (size_t p = 0; p < pixels; ++p) color.bgra[p * 4 + 3] = mask->bgra[p * 4] == 0 ? 255 : 0;
  }
  for (size_t i = 0; i < bytes; i += 4) std::swap(color.bgra[i], color.bgra[i + 2]);
  return IconPixels{width, height, std::move(color.bgra)};
}

std::optional<IconPixels> default_window_icon() {
  // Executables carry icon resources on Windows only; elsewhere windows show the embedded PNG
  // application icon (AppContext::window_icon_png).
  auto [metric_width, metric_height] = large_icon_metrics();
  const int width = icon_metric_or_default(metric_width);
  const int height = icon_metric_or_default(metric_height);
  auto read = read_icon_resource(APP_ICON_RESOURCE, width, height);
  if (!read) return std::nullopt;
  std::optional<BitmapRead> mask;
  if (read->mask) mask = BitmapRead{std::move(read->mask->bgra), read->mask->rows};
  auto pixels =
      icon_pixels_from_bitmaps(static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                               {std::move(read->color.bgra), read->color.rows}, mask);
  if (!pixels) return std::nullopt;
  return std::move(*pixels);
}

}  // namespace qvl
