#include "platform/webview/display_loss.h"

#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <cstdlib>

#include "platform/no_destructor.h"

namespace qvl::webview {
namespace {

std::function<void()>& lost_handler() {
  // Never destroyed: the display may go while the process is already ending.
  static NoDestructor<std::function<void()>> handler;
  return *handler;
}

#ifdef GDK_WINDOWING_X11
int on_io_error(Display*) {
  if (lost_handler()) lost_handler()();
  // Xlib would end the process itself when this returns.
  std::_Exit(1);
}
#endif

}  // namespace

void watch_display_loss(std::function<void()> lost) {
#ifdef GDK_WINDOWING_X11
  if (!GDK_IS_X11_DISPLAY(gdk_display_get_default())) return;
  lost_handler() = std::move(lost);
  XSetIOErrorHandler(on_io_error);
#else
  (void)lost;
#endif
}

}  // namespace qvl::webview
