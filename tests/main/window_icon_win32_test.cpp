// The default window icon on Windows: icon group 32512 of the executable (the test programs
// carry the program's resource script too), read through its colour and mask bitmaps.
#include <gtest/gtest.h>

#include <algorithm>

#include "main/window_icon.h"
#include "platform/icon_resource.h"

namespace qvl {
namespace {

TEST(WindowsWindowIcon, ComesFromIconGroup32512AtTheLargeIconSize) {
  auto [w, h] = large_icon_metrics();
  auto icon = default_window_icon();
  ASSERT_TRUE(icon) << "icon group " << APP_ICON_RESOURCE << " was not read";
  EXPECT_EQ(icon->width, static_cast<uint32_t>(icon_metric_or_default(w)));
  EXPECT_EQ(icon->height, static_cast<uint32_t>(icon_metric_or_default(h)));
  ASSERT_EQ(icon->rgba.size(), size_t{icon->width} * icon->height * 4);
  bool opaque = false, clear = false;
  for (size_t i = 3; i < icon->rgba.size(); i += 4) {
    opaque = opaque || icon->rgba[i] == 255;
    clear = clear || icon->rgba[i] == 0;
  }
  EXPECT_TRUE(opaque) << "the icon has no visible pixel";
  EXPECT_TRUE(clear) << "the icon's corners are see-through";
}

TEST(WindowsWindowIcon, AnIconGroupThatIsNotThereIsNotRead) {
  EXPECT_FALSE(read_icon_resource(4242, 32, 32));
  EXPECT_FALSE(read_icon_resource(APP_ICON_RESOURCE, 0, 32));
}

}  // namespace
}  // namespace qvl
