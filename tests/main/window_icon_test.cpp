/*
 * Tests the icon helpers. icon_metric_or_default maps a system metric to a side length.
 * icon_pixels_from_bitmaps turns a BGRA colour bitmap and an optional mask into RGBA pixels. Each
 * BitmapRead pairs the bytes of a read with the number of rows the read returned. The cases trace
 * the channel swap, when alpha comes from the mask, and each way the colour read can fall short.
 */
#include "main/window_icon.h"

#include <gtest/gtest.h>

#include <vector>

namespace qvl {
namespace {

using Bytes = std::vector<uint8_t>;

// Any metric below 1, down to the lowest int, gives 32; any metric from 1 up is kept as it is.
TEST(WindowIcon, MetricsBelowOneBecome32) {
  struct Case {
    int metric, side;
  } cases[] = {{0, 32}, {-1, 32}, {-2147483647 - 1, 32}, {1, 1}, {32, 32}, {48, 48}, {256, 256}};
  for (const auto& c : cases) EXPECT_EQ(icon_metric_or_default(c.metric), c.side) << c.metric;
}

TEST(WindowIcon, PixelWork) {
  // 2 x 2 pixels, blue-green-red-alpha.
  const Bytes with_alpha = {1, 2, 3, 0, 4, 5, 6, 128, 7, 8, 9, 255, 10, 11, 12, 0};
  const Bytes no_alpha = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10, 11, 12, 0};
  // Alpha is decided by the first byte of each mask pixel: 0 gives 255 and anything else gives 0,
  // so the four pixels get 255, 0, 255, 0.
  const Bytes mask = {0, 9, 9, 9, 255, 0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0};
  struct Case {
    const char* what;
    // Blue and red swap places: the first pixel {1,2,3,0} becomes {3,2,1,...}.
    BitmapRead color;
    std::optional<BitmapRead> mask;
    bool ok;
    Bytes rgba;
  } cases[] = {
      {"alpha kept when any pixel has one, mask ignored",
       {with_alpha, 2},
       BitmapRead{mask, 2},
       true,
       {3, 2, 1, 0, 6, 5, 4, 128, 9, 8, 7, 255, 12, 11, 10, 0}},
      {"alpha kept without a mask",
       {with_alpha, 2},
       std::nullopt,
       true,
       {3, 2, 1, 0, 6, 5, 4, 128, 9, 8, 7, 255, 12, 11, 10, 0}},
      {"all-zero alpha taken from the mask",
       {no_alpha, 2},
       BitmapRead{mask, 2},
       true,
       {3, 2, 1, 255, 6, 5, 4, 0, 9, 8, 7, 255, 12, 11, 10, 0}},
      {"a short mask covers only the pixels it holds",
       {no_alpha, 2},
       BitmapRead{Bytes(mask.begin(), mask.begin() + 8), 1},
       true,
       {3, 2, 1, 255, 6, 5, 4, 0, 9, 8, 7, 0, 12, 11, 10, 0}},
      {"all-zero alpha and a failed mask read", {no_alpha, 2}, std::nullopt, false, {}},
      {"colour read returned fewer rows", {with_alpha, 1}, BitmapRead{mask, 2}, false, {}},
      {"colour read returned no rows", {with_alpha, 0}, BitmapRead{mask, 2}, false, {}},
      {"colour buffer too small",
       {Bytes(with_alpha.begin(), with_alpha.begin() + 12), 2},
       BitmapRead{mask, 2},
       false,
       {}},
  };
  // The failing cases are all-zero alpha with no mask, fewer rows than the height of 2, and 12
  // colour bytes where 2 x 2 x 4 = 16 are needed.
  for (const auto& c : cases) {
    auto image = icon_pixels_from_bitmaps(2, 2, c.color, c.mask);
    ASSERT_EQ(image.has_value(), c.ok) << c.what;
    if (!c.ok) continue;
    EXPECT_EQ(image->width, 2u) << c.what;
    EXPECT_EQ(image->height, 2u) << c.what;
    EXPECT_EQ(image->rgba, c.rgba) << c.what;
  }
}

TEST(WindowIcon, MetricsOfZeroGiveA32By32Icon) {
  const uint32_t side = icon_metric_or_default(0);
  // 32 x 32 x 4 = 4096 zero bytes; because no pixel has alpha, the all-zero mask decides, and
  // every alpha becomes 255.
  Bytes bgra(side * side * 4, 0);  // a colour bitmap without alpha
  Bytes mask(side * side * 4, 0);  // opaque everywhere
  auto image = icon_pixels_from_bitmaps(side, side, {bgra, side}, BitmapRead{mask, side});
  ASSERT_TRUE(image.has_value()) << image.error();
  EXPECT_EQ(image->width, 32u);
  EXPECT_EQ(image->height, 32u);
  ASSERT_EQ(image->rgba.size(), 32u * 32 * 4);
  for (size_t i = 3; i < image->rgba.size(); i += 4) ASSERT_EQ(image->rgba[i], 255) << i;
}

}  // namespace
}  // namespace qvl
