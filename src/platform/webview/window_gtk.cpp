/// A window: its GTK window and web view, its scripts, and what the shell may do with it.

#include "platform/url.h"
#include "platform/webview/app_gtk.h"
#include "platform/webview/main_thread.h"
#include "platform/webview/origin.h"

namespace qvl::webview {
namespace {

/// Same scheme, host and port (a scheme's default port as none).
bool same_origin(std::string_view a, std::string_view b) {
  auto x = parse_url_parts(a), y = parse_url_parts(b);
  return x && y && x->protocol == y->protocol && x->hostname == y->hostname && x->port == y->port;
}

WebKitUserScript* document_start_script(const std::string& source) {
  // The script is injected into every frame at document start, with no allow or block lists. The
  // caller owns the returned reference.
  return webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
}

void add_script(WebKitUserContentManager* manager, const std::string& source) {
  WebKitUserScript* script = document_start_script(source);
  webkit_user_content_manager_add_script(manager, script);
  // The manager holds the script from here on, so the local reference is released.
  webkit_user_script_unref(script);
}

}  // namespace

GtkWindowCore::~GtkWindowCore() {
  // Normally freed on the main thread when the window goes; the last owner may be any thread.
  if (last_press_) gdk_event_free(last_press_);
}

Done GtkWindowCore::unminimize() {
  // The shared pointer keeps the object alive until the job runs on the main thread. The `alive`
  // check catches a window destroyed in the meantime.
  return run_on_main<Done>([self = shared_from_this()]() -> Done {
    if (!self->alive()) return fail("la ventana ya no existe");
    gtk_window_deiconify(self->window_);
    return {};
  });
}

Done GtkWindowCore::show() {
  return run_on_main<Done>([self = shared_from_this()]() -> Done {
    if (!self->alive()) return fail("la ventana ya no existe");
    gtk_widget_show(GTK_WIDGET(self->window_));
    return {};
  });
}

Done GtkWindowCore::set_focus() {
  return run_on_main<Done>([self = shared_from_this()]() -> Done {
    if (!self->alive()) return fail("la ventana ya no existe");
    // Presenting both raises the window and gives it the keyboard focus.
    gtk_window_present(self->window_);
    return {};
  });
}

Done GtkWindowCore::navigate(const std::string& url) {
  return navigate(url, nullptr);
}

Done GtkWindowCore::navigate(const std::string& url, LoadFailed on_failure) {
  // A callback from an earlier watch that is replaced here is dropped without being called.
  return run_on_main<Done>([self = shared_from_this(), url, on_failure]() mutable -> Done {
    if (!self->alive()) return fail("la ventana ya no existe");
    // A new load replaces whatever the window was watching before.
    self->load_failed_ = std::move(on_failure);
    // The resolved address is kept, so `on_load_changed` can compare the origin of what is shown
    // with it.
    self->watched_url_ = resolve_window_url(url);
    webkit_web_view_load_uri(self->view_, self->watched_url_.c_str());
    return {};
  });
}

PageOrigin GtkWindowCore::origin_of(const std::string& document_url) const {
  return page_origin_of(document_url);
}

Done GtkWindowCore::minimize() {
  if (!alive()) return fail("la ventana ya no existe");
  gtk_window_iconify(window_);
  return {};
}

Done GtkWindowCore::close() {
  if (!alive()) return fail("la ventana ya no existe");
  // This closes the window as the user's close would, and that path ends in `on_destroy`.
  gtk_window_close(window_);
  return {};
}

Done GtkWindowCore::start_dragging() {
  if (!alive()) return fail("la ventana ya no existe");
  if (!last_press_ || !button_down_) return fail("no hay ninguna pulsación en curso");
  // The move uses the stored press's button, screen coordinates and timestamp, so it continues the
  // press under way.
  const GdkEventButton& press = last_press_->button;
  // The press is used up: a later call without a new press must not start a second move.
  button_down_ = false;
  gtk_window_begin_move_drag(window_, static_cast<gint>(press.button),
                             static_cast<gint>(press.x_root), static_cast<gint>(press.y_root),
                             press.time);
  return {};
}

Done GtkWindowCore::toggle_maximize() {
  if (!alive()) return fail("la ventana ya no existe");
  if (gtk_window_is_maximized(window_))
    gtk_window_unmaximize(window_);
  else
    gtk_window_maximize(window_);
  return {};
}

gboolean GtkWindowCore::on_button(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* self = static_cast<GtkWindowCore*>(data);
  // Only the primary button matters. Returning FALSE in every case lets the web view handle the
  // event as usual.
  if (event->button != GDK_BUTTON_PRIMARY) return FALSE;
  if (event->type == GDK_BUTTON_PRESS) {
    if (self->last_press_) gdk_event_free(self->last_press_);
    // A new press replaces the stored copy, and the older one is freed first.
    self->last_press_ = gdk_event_copy(reinterpret_cast<GdkEvent*>(event));
    self->button_down_ = true;
  } else if (event->type == GDK_BUTTON_RELEASE) {
    self->button_down_ = false;
  }
  return FALSE;
}

void GtkWindowCore::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<GtkWindowCore*>(data);
  // This keeps the object alive while `window_destroyed` may drop its last owner.
  auto keep = self->shared_from_this();
  self->window_ = nullptr;
  self->view_ = nullptr;
  if (self->last_press_) gdk_event_free(self->last_press_);
  self->last_press_ = nullptr;
  self->load_failed_ = nullptr;
  // The widget pointers, the stored press and any pending report are cleared first, so nothing
  // touches destroyed widgets during or after this call.
  self->app_.window_destroyed(*self);
}

void GtkWindowCore::on_process_gone(WebKitWebView*, WebKitWebProcessTerminationReason,
                                    gpointer data) {
  auto* self = static_cast<GtkWindowCore*>(data);
  auto& events = self->app_.events();
  // When the web process ends, the view's entry in the event hub is removed and added again under
  // the same id and label.
  events.remove_webview(self->webview_id_);
  events.add_webview(self->webview_id_, self->config_.label, self->config_.label);
}

void GtkWindowCore::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<GtkWindowCore*>(data);
  // Only committed loads matter, and only while a failure callback is waiting.
  if (!self->load_failed_ || event != WEBKIT_LOAD_COMMITTED) return;
  // The watch ends once a document of the watched address's origin is shown. The load it
  // replaced can still report its start, commit or end after the new request (the web process
  // tells them late), so those events alone say nothing about the watched load.
  const gchar* shown = webkit_web_view_get_uri(view);
  if (shown && same_origin(shown, self->watched_url_)) {
    self->load_failed_ = nullptr;
    self->watched_url_.clear();
  }
}

gboolean GtkWindowCore::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error,
                                       gpointer data) {
  auto* self = static_cast<GtkWindowCore*>(data);
  // A cancelled load was replaced by another one; the web view shows nothing for it.
  if (!self->load_failed_ ||
      g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED))
    return FALSE;
  LoadFailed report = std::move(self->load_failed_);
  self->load_failed_ = nullptr;
  self->watched_url_.clear();
  // Without an error message, a fixed Spanish text is reported.
  std::string text = error && error->message ? error->message : "la página no se pudo cargar";
  // Outside the signal: the report may well start another load.
  post_to_main([report = std::move(report), text] { report(text); });
  // TRUE stops the other handlers, WebKit's own error page among them.
  return TRUE;
}

void GtkWindowCore::set_icon() {
  const AppContext& ctx = app_.context();
  GdkPixbuf* pixbuf = nullptr;
  if (const auto& icon = ctx.default_window_icon;
      icon && icon->width > 0 && icon->height > 0 &&
      icon->rgba.size() == static_cast<size_t>(icon->width) * icon->height * 4) {
    GBytes* bytes = g_bytes_new(icon->rgba.data(), icon->rgba.size());
    pixbuf = gdk_pixbuf_new_from_bytes(
        bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon->width),
        static_cast<int>(icon->height), static_cast<int>(icon->width * 4));
    g_bytes_unref(bytes);
  } else if (!ctx.window_icon_png.empty()) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    const auto* data = reinterpret_cast<const guchar*>(ctx.window_icon_png.data());
    if (gdk_pixbuf_loader_write(loader, data, ctx.window_icon_png.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
      pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
      // The loader owns the pixbuf it hands out, so a reference is taken before the loader is
      // released.
      if (pixbuf) g_object_ref(pixbuf);
    } else {
      // The loader is closed even after a failed write, before it is released.
      gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
  }
  if (pixbuf) {
    gtk_window_set_icon(window_, pixbuf);
    // The window keeps its own reference, so this function's reference is released.
    g_object_unref(pixbuf);
  }
}

void GtkWindowCore::create(WebKitWebContext* context) {
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, config_.title.c_str());
  gtk_window_set_default_size(window_, static_cast<gint>(config_.width),
                              static_cast<gint>(config_.height));
  // Both minimum fields are set when either one is positive, so one left at zero gives a minimum
  // of 0 on that side.
  if (config_.min_width > 0 || config_.min_height > 0) {
    GdkGeometry geometry{};
    geometry.min_width = static_cast<gint>(config_.min_width);
    geometry.min_height = static_cast<gint>(config_.min_height);
    gtk_window_set_geometry_hints(window_, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  if (config_.center) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  gtk_window_set_decorated(window_, config_.decorations ? TRUE : FALSE);
  gtk_window_set_resizable(window_, TRUE);
  set_icon();

  WebKitUserContentManager* scripts = webkit_user_content_manager_new();
  // The scripts are added in the order `document_scripts` returns them for this window's label.
  for (const std::string& script : document_scripts(app_.context(), config_.label))
    add_script(scripts, script);
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                       "user-content-manager", scripts, nullptr));
  // The view holds the manager now, so the local reference is released.
  g_object_unref(scripts);
  // GL is software here: compositing paints the same pages later and with thrice the memory.
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view_),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

  // Every handler receives the raw `this`. `on_destroy` keeps the object alive through the destroy
  // path.
  g_signal_connect(view_, "button-press-event", G_CALLBACK(on_button), this);
  g_signal_connect(view_, "button-release-event", G_CALLBACK(on_button), this);
  g_signal_connect(view_, "user-message-received", G_CALLBACK(on_message), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_process_gone), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(on_load_failed), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);

  // The view is registered with the event hub before its first page is requested.
  app_.events().add_webview(webview_id_, config_.label, config_.label);
  gtk_widget_show_all(GTK_WIDGET(window_));
  gtk_window_present(window_);
  // The first page is loaded without a failure watch, so a failure there reports nothing.
  webkit_web_view_load_uri(view_, resolve_window_url(config_.url).c_str());
}
}  // namespace qvl::webview
