#pragma once
/// What happens when the connection to the display breaks (the X server ends, the session goes).
#include <functional>

namespace qvl::webview {

/// Calls `lost` on the thread that noticed, instead of GDK's abrupt exit, when the connection to
/// the X display breaks. Xlib never goes on after that, so `lost` must end the process itself.
/// Call it after GTK has opened the display.
void watch_display_loss(std::function<void()> lost);

}  // namespace qvl::webview
