/// The framework's own page commands ("<family>|<command>"), on the main thread. Only commands
/// that the pages use are provided; any other name that passes the permission test fails with
/// a clear text instead of pretending to work.
#include <unordered_map>

#include "platform/webview/app_gtk.h"

namespace qvl::webview {
namespace {

using Handler = Result<Json> (*)(CommandScope&, const Json& args);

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

Result<Json> done(const Done& d) {
  if (!d) return fail(d.error());
  return Json();
}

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

Json size_json(int width, int height, int scale) {
  return Json{{"width", width * scale}, {"height", height * scale}};
}

Json position_json(int x, int y, int scale) {
  return Json{{"x", x * scale}, {"y", y * scale}};
}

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

GdkRectangle frame_of(GtkWindowCore& w) {
  GdkRectangle frame{};
  if (GdkWindow* g = gdk_of(w)) gdk_window_get_frame_extents(g, &frame);
  return frame;
}

const std::unordered_map<std::string, WindowHandler>& window_commands() {
  using W = GtkWindowCore&;
  using G = GtkWindow*;
  static const std::unordered_map<std::string, WindowHandler> table = {
      // Operations.
      {"window|minimize", [](W w, G) { return done(w.minimize()); }},
      {"window|unminimize",
       [](W, G win) -> Result<Json> {
         gtk_window_deiconify(win);
         return Json();
       }},
      {"window|close", [](W w, G) { return done(w.close()); }},
      {"window|start_dragging", [](W w, G) { return done(w.start_dragging()); }},
      {"window|set_focus",
       [](W, G win) -> Result<Json> {
         gtk_window_present(win);
         return Json();
       }},
      {"window|toggle_maximize", [](W w, G) { return done(w.toggle_maximize()); }},
      {"window|internal_toggle_maximize",
       [](W w, G win) -> Result<Json> {
         if (!gtk_window_get_resizable(win)) return Json();
         return done(w.toggle_maximize());
       }},
      // Queries.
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
         GdkWindow* g = gdk_of(w);
         if (!g) return Json();
         return monitor_json(gdk_display_get_monitor_at_window(gdk_window_get_display(g), g));
       }},
  };
  return table;
}

Result<Json> w_primary_monitor(CommandScope&, const Json&) {
  GdkDisplay* display = gdk_display_get_default();
  return display ? monitor_json(gdk_display_get_primary_monitor(display)) : Json();
}

Result<Json> w_available_monitors(CommandScope&, const Json&) {
  Json list = Json::array();
  GdkDisplay* display = gdk_display_get_default();
  int n = display ? gdk_display_get_n_monitors(display) : 0;
  for (int i = 0; i < n; ++i) list.push_back(monitor_json(gdk_display_get_monitor(display, i)));
  return list;
}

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

Result<Json> w_get_all_windows(CommandScope& s, const Json&) {
  return Json(s.app.window_labels());
}

Result<Json> mobile_only(CommandScope&, const Json&) {
  return fail("solo está disponible en sistemas móviles");
}

// Events.
Result<Json> e_listen(CommandScope& s, const Json& args) {
  const Json& event = json_member(args, "event");
  if (!event.is_string() || !valid_event_name(event.get<std::string>()))
    return fail("nombre de evento no válido");
  auto target = parse_event_target(json_member(args, "target"));
  if (!target) return fail(target.error());
  return Json(s.app.events().listen(s.caller.webview_id(), s.frame, event.get<std::string>(),
                                    std::move(*target)));
}

Result<Json> e_unlisten(CommandScope& s, const Json& args) {
  const Json& id = json_member(args, "eventId");
  if (!id.is_number_unsigned()) return fail("identificador de escucha no válido");
  s.app.events().unlisten(s.caller.webview_id(), s.frame, id.get<uint64_t>());
  return Json();
}

Result<Json> e_emit(CommandScope& s, const Json& args) {
  const Json& event = json_member(args, "event");
  if (!event.is_string()) return fail("nombre de evento no válido");
  return done(
      s.app.events().emit(EventTarget{}, event.get<std::string>(), json_member(args, "payload")));
}

Result<Json> e_emit_to(CommandScope& s, const Json& args) {
  const Json& event = json_member(args, "event");
  if (!event.is_string()) return fail("nombre de evento no válido");
  auto target = parse_event_target(json_member(args, "target"));
  if (!target) return fail(target.error());
  return done(s.app.events().emit(*target, event.get<std::string>(), json_member(args, "payload")));
}

// The application.
Result<Json> a_name(CommandScope& s, const Json&) {
  return Json(s.app.context().config.product_name);
}
Result<Json> a_version(CommandScope& s, const Json&) {
  return Json(s.app.context().config.version);
}
Result<Json> a_identifier(CommandScope& s, const Json&) {
  return Json(s.app.context().config.identifier);
}
Result<Json> a_framework_version(CommandScope&, const Json&) {
  return Json(std::string(FRAMEWORK_VERSION));
}
Result<Json> a_bundle_type(CommandScope&, const Json&) {
  return Json();  // not installed from a package that the framework knows
}
Result<Json> a_supports_multiple_windows(CommandScope&, const Json&) {
  return Json(true);
}

const std::unordered_map<std::string, Handler>& commands() {
  static const std::unordered_map<std::string, Handler> table = {
      {"event|listen", e_listen},
      {"event|unlisten", e_unlisten},
      {"event|emit", e_emit},
      {"event|emit_to", e_emit_to},
      {"window|primary_monitor", w_primary_monitor},
      {"window|available_monitors", w_available_monitors},
      {"window|monitor_from_point", w_monitor_from_point},
      {"window|cursor_position", w_cursor_position},
      {"window|get_all_windows", w_get_all_windows},
      {"window|activity_name", mobile_only},
      {"window|scene_identifier", mobile_only},
      {"app|name", a_name},
      {"app|version", a_version},
      {"app|identifier", a_identifier},
      {"app|app_framework_version", a_framework_version},
      {"app|bundle_type", a_bundle_type},
      {"app|supports_multiple_windows", a_supports_multiple_windows},
  };
  return table;
}

}  // namespace

Result<Json> run_framework_command(CommandScope& scope, const std::string& command,
                                   const Json& args) {
  if (auto op = window_commands().find(command); op != window_commands().end()) {
    auto target = target_window(scope, args);
    if (!target) return fail(target.error());
    return op->second(**target, (*target)->gtk_window());
  }
  auto it = commands().find(command);
  if (it == commands().end()) return fail("el comando " + command + " no está disponible");
  return it->second(scope, args);
}

}  // namespace qvl::webview
