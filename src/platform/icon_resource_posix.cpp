#include "platform/icon_resource.h"

namespace qvl {

// ELF executables carry no icon resources: windows show the embedded PNG icon instead.
std::pair<int, int> large_icon_metrics() {
  return {0, 0};
}

std::optional<IconBitmaps> read_icon_resource(int, int, int) {
  return std::nullopt;
}

}  // namespace qvl
