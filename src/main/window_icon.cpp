#include "main/window_icon.h"

namespace qvl {

std::optional<RgbaImage> default_window_icon() {
  return std::nullopt;
}

}  // namespace qvl
