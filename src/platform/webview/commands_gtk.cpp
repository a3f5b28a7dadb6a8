/// The framework's window queries that only GTK can answer, on the main thread. The commands
/// every host shares are in page_bridge.cpp; a name neither provides fails there with a clear
/// text instead of pretending to work.
#include <unordered_map>

#include "platform/webview/app_gtk.h"

namespace qvl::webview {
namespace {

using Handler = Result<Json> (*)(CommandScope&, const Json& args);

// A string "label" names the window to act on; an absent or non-string label falls back to the
// caller's own label. A window that is not found or no longer alive fails, with the label in the
// text only when one was given as a string.
Result<std::shared_ptr<GtkWindowCore>> target_window(CommandScope& s, const Json& args) {
  const Json& label = json_member(args, "label");
  std::shared_ptr<GtkWindowCore> w;
  if (label.is_string())
    w = s.app.find_window(label.get<std::string>());
  else
    w = s.app.find_window(s.caller.label());
  if (!w || !w->alive())
    return fail("no hay ninguna ventana " + (label.is_string() ? label.get<std::string>() : ""));
  return w;
}

// Null while the GTK window has no GdkWindow, as before it is realized; each caller here checks
// for that.
GdkWindow* gdk_of(GtkWindowCore& w) {
  return gtk_widget_get_window(GTK_WIDGET(w.gtk_window()));
}

int scale_of(GtkWindowCore& w) {
  return gtk_widget_get_scale_factor(GTK_WIDGET(w.gtk_window()));
}

bool has_state(GtkWindowCore& w, GdkWindowState state) {
  GdkWindow* g = gdk_of(w);
  return g && (gdk_window_get_state(g) & state) != 0;
}

// GTK sizes are logical; multiplying by the scale gives device pixels, so 800 by 600 at scale 2
// becomes 1600 by 1200.
Json size_json(int width, int height, int scale) {
  return Json{{"width", width * scale}, {"height", height * scale}};
}

Json position_json(int x, int y, int scale) {
  return Json{{"x", x * scale}, {"y", y * scale}};
}

// Scales both the full geometry and the work area by the monitor's own factor; a null monitor
// gives JSON null, and a monitor without a model gives a null "name".
Json monitor_json(GdkMonitor* m) {
  if (!m) return Json();
  GdkRectangle geometry, work;
  gdk_monitor_get_geometry(m, &geometry);
  gdk_monitor_get_workarea(m, &work);
  int scale = gdk_monitor_get_scale_factor(m);
  const char* model = gdk_monitor_get_model(m);
  return Json{
      {"name", model ? Json(model) : Json()},
      {"size", size_json(geometry.width, geometry.height, scale)},
      {"position", position_json(geometry.x, geometry.y, scale)},
      {"workArea", Json{{"position", position_json(work.x, work.y, scale)},
                        {"size", size_json(work.width, work.height, scale)}}},
      {"scaleFactor", static_cast<double>(scale)},
  };
}

/// A command that acts on one window: the one named by the call's "label", else the caller's.
using WindowHandler = Result<Json> (*)(GtkWindowCore& w, GtkWindow* win);

// Dark when the settings prefer a dark theme or the theme name, lowered in ASCII case, ends in
// "-dark" or ":dark", so "Adwaita-Dark" counts; g_object_get hands out its own copy of the name,
// freed here with the lowered copy.
Result<Json> theme_of(GtkWindow* win) {
  GtkSettings* settings = gtk_widget_get_settings(GTK_WIDGET(win));
  gboolean prefer_dark = FALSE;
  gchar* theme = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
               &theme, nullptr);
  bool dark = prefer_dark;
  if (theme) {
    gchar* lower = g_ascii_strdown(theme, -1);
    dark = dark || g_str_has_suffix(lower, "-dark") || g_str_has_suffix(lower, ":dark");
    g_free(lower);
    g_free(theme);
  }
  return Json(dark ? "dark" : "light");
}

// A zeroed rectangle without a GdkWindow, so outer size and position then read as zero.
GdkRectangle frame_of(GtkWindowCore& w) {
  GdkRectangle frame{};
  if (GdkWindow* g = gdk_of(w)) gdk_window_get_frame_extents(g, &frame);
  return frame;
}

// Built once on first use and shared by every call; each entry gets the already resolved target
// window, with `win` as its GtkWindow.
const std::unordered_map<std::string, WindowHandler>& window_commands() {
  using W = GtkWindowCore&;
  using G = GtkWindow*;
  static const std::unordered_map<std::string, WindowHandler> table = {
      {"window|title",
       [](W, G win) -> Result<Json> {
         const char* title = gtk_window_get_title(win);
         return Json(title ? title : "");
       }},
      {"window|inner_size",
       [](W w, G win) -> Result<Json> {
         int width = 0, height = 0;
         gtk_window_get_size(win, &width, &height);
         return size_json(width, height, scale_of(w));
       }},
      {"window|outer_size",
       [](W w, G) -> Result<Json> {
         GdkRectangle f = frame_of(w);
         return size_json(f.width, f.height, scale_of(w));
       }},
      {"window|inner_position",
       [](W w, G) -> Result<Json> {
         // The client area's origin in root-window coordinates; stays at 0,0 without a GdkWindow.
         int x = 0, y = 0;
         if (GdkWindow* g = gdk_of(w)) gdk_window_get_origin(g, &x, &y);
         return position_json(x, y, scale_of(w));
       }},
      {"window|outer_position",
       [](W w, G) -> Result<Json> {
         GdkRectangle f = frame_of(w);
         return position_json(f.x, f.y, scale_of(w));
       }},
      {"window|scale_factor",
       [](W w, G) -> Result<Json> { return Json(static_cast<double>(scale_of(w))); }},
      {"window|is_maximized",
       [](W, G win) -> Result<Json> { return Json(gtk_window_is_maximized(win) != FALSE); }},
      {"window|is_minimized",
       [](W w, G) -> Result<Json> { return Json(has_state(w, GDK_WINDOW_STATE_ICONIFIED)); }},
      {"window|is_focused",
       [](W, G win) -> Result<Json> { return Json(gtk_window_is_active(win) != FALSE); }},
      {"window|is_decorated",
       [](W, G win) -> Result<Json> { return Json(gtk_window_get_decorated(win) != FALSE); }},
      {"window|is_resizable",
       [](W, G win) -> Result<Json> { return Json(gtk_window_get_resizable(win) != FALSE); }},
      {"window|is_visible",
       [](W, G win) -> Result<Json> {
         return Json(gtk_widget_get_visible(GTK_WIDGET(win)) != FALSE);
       }},
      {"window|is_fullscreen",
       [](W w, G) -> Result<Json> { return Json(has_state(w, GDK_WINDOW_STATE_FULLSCREEN)); }},
      {"window|is_maximizable",
       [](W, G win) -> Result<Json> { return Json(gtk_window_get_resizable(win) != FALSE); }},
      {"window|is_minimizable", [](W, G) -> Result<Json> { return Json(true); }},
      {"window|is_closable",
       [](W, G win) -> Result<Json> { return Json(gtk_window_get_deletable(win) != FALSE); }},
      {"window|is_enabled",
       [](W, G win) -> Result<Json> {
         return Json(gtk_widget_is_sensitive(GTK_WIDGET(win)) != FALSE);
       }},
      {"window|is_always_on_top",
       [](W w, G) -> Result<Json> { return Json(has_state(w, GDK_WINDOW_STATE_ABOVE)); }},
      {"window|theme", [](W, G win) { return theme_of(win); }},
      {"window|current_monitor",
       [](W w, G) -> Result<Json> {
         // Without a GdkWindow there is no monitor to look up, so the answer is JSON null.
         GdkWindow* g = gdk_of(w);
         if (!g) return Json();
         return monitor_json(gdk_display_get_monitor_at_window(gdk_window_get_display(g), g));
       }},
  };
  return table;
}

// JSON null when there is no default display or it reports no primary monitor.
Result<Json> w_primary_monitor(CommandScope&, const Json&) {
  GdkDisplay* display = gdk_display_get_default();
  return display ? monitor_json(gdk_display_get_primary_monitor(display)) : Json();
}

// Monitors come in the display's index order; without a display the array is empty.
Result<Json> w_available_monitors(CommandScope&, const Json&) {
  Json list = Json::array();
  GdkDisplay* display = gdk_display_get_default();
  int n = display ? gdk_display_get_n_monitors(display) : 0;
  for (int i = 0; i < n; ++i) list.push_back(monitor_json(gdk_display_get_monitor(display, i)));
  return list;
}

// Takes x and y in device pixels and tests them against each monitor's logical geometry after
// dividing by that monitor's scale: x 3000 on a scale-2 monitor at x 1280 with width 1920 becomes
// 1500, inside [1280, 3200). The bounds are half-open, so a point on an edge shared by two
// monitors goes to the one that starts there; no match gives JSON null.
Result<Json> w_monitor_from_point(CommandScope&, const Json& args) {
  const Json& x = json_member(args, "x");
  const Json& y = json_member(args, "y");
  if (!x.is_number() || !y.is_number()) return fail("faltan las coordenadas x e y");
  GdkDisplay* display = gdk_display_get_default();
  int n = display ? gdk_display_get_n_monitors(display) : 0;
  for (int i = 0; i < n; ++i) {
    GdkMonitor* m = gdk_display_get_monitor(display, i);
    GdkRectangle r;
    gdk_monitor_get_geometry(m, &r);
    double scale = gdk_monitor_get_scale_factor(m);
    double px = x.get<double>() / scale, py = y.get<double>() / scale;
    if (px >= r.x && px < r.x + r.width && py >= r.y && py < r.y + r.height) return monitor_json(m);
  }
  return Json();
}

// Scales the pointer's logical position by the calling window's factor, or by 1 once that window
// is gone; fails when the display has no pointer device.
Result<Json> w_cursor_position(CommandScope& s, const Json&) {
  GdkDisplay* display = gdk_display_get_default();
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return fail("no hay ningún puntero");
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  int scale = s.caller.alive() ? scale_of(s.caller) : 1;
  return Json{{"x", static_cast<double>(x * scale)}, {"y", static_cast<double>(y * scale)}};
}

// Commands that need no target window and get the whole scope and arguments.
const std::unordered_map<std::string, Handler>& commands() {
  static const std::unordered_map<std::string, Handler> table = {
      {"window|primary_monitor", w_primary_monitor},
      {"window|available_monitors", w_available_monitors},
      {"window|monitor_from_point", w_monitor_from_point},
      {"window|cursor_position", w_cursor_position},
  };
  return table;
}

}  // namespace

// Window commands are tried first and need a resolved target, whose failure comes back as a failed
// result rather than as none. Only a name in neither table gives none, leaving the caller to
// report it.
std::optional<Result<Json>> run_gtk_query(CommandScope& scope, const std::string& command,
                                          const Json& args) {
  if (auto op = window_commands().find(command); op != window_commands().end()) {
    auto target = target_window(scope, args);
    if (!target) return fail(target.error());
    return op->second(**target, (*target)->gtk_window());
  }
  auto it = commands().find(command);
  if (it == commands().end()) return std::nullopt;
  return it->second(scope, args);
}

// The scope names this window as the caller, so a window command without a "label" acts on it.
std::optional<Result<Json>> GtkWindowCore::query(const std::string& command, const Json& args) {
  CommandScope scope{app_, *this};
  return run_gtk_query(scope, command, args);
}

}  // namespace qvl::webview
