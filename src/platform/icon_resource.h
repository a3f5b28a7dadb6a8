#pragma once
/// The bitmaps of an icon resource of this executable, as the system loads them. Only Windows
/// executables carry icon resources; elsewhere nothing is read.
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace qvl {

/// What one read of a bitmap gave: 32-bit pixels (blue, green, red, alpha), top row first, and
/// how many rows the system reported.
struct IconBitmap {
  std::vector<uint8_t> bgra;
  uint32_t rows = 0;
};

struct IconBitmaps {
  IconBitmap color;
  /// Absent when the mask could not be read.
  std::optional<IconBitmap> mask;
};

/// The system's large-icon width and height (0 where there is none).
std::pair<int, int> large_icon_metrics();

/// Icon group `resource` of this executable loaded at `width` x `height`; absent when it cannot
/// be loaded.
std::optional<IconBitmaps> read_icon_resource(int resource, int width, int height);

}  // namespace qvl
