/*
 * Runs the application on GTK and WebKit. AppBuilder::build fills a shared GtkAppCore, may claim a
 * single-instance guard, finds the web extension and opens the display. App::run starts the
 * windows from the main loop and ends through finish when the loop quits. Each GtkWindowCore owns
 * one top-level window and web view, and the extension relays page calls to it as user messages.
 * handle_invoke checks those calls against the permissions and answers each through a
 * MessageResponder. Events queued in the EventHub are flushed to the pages in per-view batches on
 * the main thread. Some window methods hop to the main thread; the others act on the calling
 * thread.
 */
#include "platform/webview/gtk_app.h"

#include <glib-unix.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#include "platform/webview/display_loss.h"
#include "platform/webview/global_script.h"
#include "platform/webview/main_thread.h"
#include "platform/webview/origin.h"

namespace qvl {

using webview::GtkAppCore;
using webview::GtkWindowCore;

// The same core is also held by the builder, so App and AppBuilder share one GtkAppCore.
struct App::Impl {
  std::shared_ptr<GtkAppCore> core;
};

namespace webview {
namespace {

/// The answer channel of one page call: the reply to the extension's message.
class MessageResponder : public Responder {
 public:
  // Takes its own reference to the message; answer hands it to the sending lambda, which drops it
  // after replying.
  MessageResponder(WebKitUserMessage* message, std::string command)
      : message_(WEBKIT_USER_MESSAGE(g_object_ref(message))), command_(std::move(command)) {}
  // A responder dropped without an answer still rejects, naming the command. With the at-most-once
  // guard in answer, each message gets exactly one reply.
  ~MessageResponder() override {
    if (!answered_) answer(false, Json("el comando " + command_ + " no respondió"));
  }
  void resolve(const Json& value) override { answer(true, value); }
  void reject(const Json& value) override { answer(false, value); }

 private:
  // The exchange lets only the first resolve, reject or destructor call through; every later one
  // returns at once.
  void answer(bool ok, const Json& value) {
    if (answered_.exchange(true)) return;
    WebKitUserMessage* message = message_;
    message_ = nullptr;
    std::string text = write_json_compact(value);  // valid UTF-8, as a message needs
    // Everything is captured by value, so a posted send can run after the responder is gone.
    auto send = [message, ok, text] {
      webkit_user_message_send_reply(
          message, webkit_user_message_new(REPLY_MESSAGE,
                                           g_variant_new("(bs)", ok ? TRUE : FALSE, text.c_str())));
      g_object_unref(message);
    };
    // Replies leave only from the main thread; an answer given on another thread is posted there.
    if (on_main_thread())
      send();
    else
      post_to_main(send);
  }

  // Atomic because a handler may answer on one thread while the last owner destroys the responder
  // on another.
  std::atomic<bool> answered_{false};
  WebKitUserMessage* message_;
  std::string command_;
};

/// Flushes what the program wrote before the process ends without unwinding. Not fflush(NULL):
/// that also locks standard input, which another thread may be blocked reading.
void flush_output() {
  // Only the two output streams are flushed, so this cannot block on a lock held by a reader of
  // standard input.
  std::fflush(stdout);
  std::fflush(stderr);
}

// An empty path means the link could not be read. find_webext_dir rejects that as not absolute,
// and resource_dir reports it.
std::filesystem::path executable_dir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : exe.parent_path();
}

// Handles every request on the app scheme. A URI with no key or an unknown key gets 404 "no
// encontrado". A failed decompression gets 500 with the error text as the body. Otherwise the
// reply is 200 with the asset's bytes and its own MIME type.
void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  auto* app = static_cast<GtkAppCore*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  auto key = asset_key_of(uri ? uri : "");
  const auto& entries = app->context().assets.entries;
  auto found = key ? entries.find(*key) : entries.end();
  int status = 200;
  std::string body;
  std::string mime = "text/plain; charset=utf-8";
  if (found == entries.end()) {
    status = 404;
    body = "no encontrado";
  } else if (auto bytes = decompress_asset(found->second)) {
    body = std::move(*bytes);
    mime = std::string(found->second.mime);
  } else {
    status = 500;
    body = bytes.error();
  }
  // The size is taken before the body is copied into the GBytes, and the stream length must match
  // it.
  auto size = static_cast<gint64>(body.size());
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  // Only the three statuses set above can reach here, so the reason phrase is chosen among just
  // those.
  webkit_uri_scheme_response_set_status(response, status,
                                        status == 200   ? "OK"
                                        : status == 404 ? "Not Found"
                                                        : "Internal Server Error");
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  // Real headers, so that pages see the type; no content-security policy is added.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", mime.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  // These drop only this function's references once the request has been finished with the
  // response.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// The two null lists mean no allow or block patterns, so the script runs at document start in
// every frame of every page.
WebKitUserScript* document_start_script(const std::string& source) {
  return webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
}

// The manager keeps its own reference, so the local one is released right away.
void add_script(WebKitUserContentManager* manager, const std::string& source) {
  WebKitUserScript* script = document_start_script(source);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

/// Which window and web view the page is in, for the scripts that need to name them.
std::string metadata_script(const std::string& label) {
  // JSON-encoding the label makes it a quoted, escaped literal, so a label holding a quote cannot
  // break the script. A label main becomes "main", used for both the window and the web view.
  std::string l = write_json_compact(Json(label));
  // Defined without writable or configurable and frozen, so page scripts cannot replace or alter
  // it.
  return "Object.defineProperty(window,'__QUORVEL_METADATA__',{value:Object.freeze({"
         "currentWindow:Object.freeze({label:" +
         l + "}),currentWebview:Object.freeze({label:" + l + "})})});";
}

// Shared between the caller of evaluate_script and the WebKit callback; the promise carries
// exactly one result.
struct EvalWait {
  std::promise<Result<Json>> promise;
  GMainLoop* nested = nullptr;  // when the caller is the main thread itself
};

// No value means failure, using WebKit's message if there is one. An undefined value stays a JSON
// null. Anything else is written to JSON and parsed back. After the promise is set, a nested loop,
// if any, is quit so a main-thread caller resumes.
void on_eval_done(GObject* source, GAsyncResult* res, gpointer data) {
  auto* wait = static_cast<EvalWait*>(data);
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &error);
  Result<Json> result = Json();
  if (!value) {
    result = fail(error ? error->message : "error de script");
  } else if (!jsc_value_is_undefined(value)) {
    char* json = jsc_value_to_json(value, 0);
    if (json) {
      result = parse_json(json);
      g_free(json);
    } else {
      result = fail("el resultado no se puede escribir como JSON");
    }
  }
  if (value) g_object_unref(value);
  if (error) g_error_free(error);
  wait->promise.set_value(std::move(result));
  if (wait->nested) g_main_loop_quit(wait->nested);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Windows

GtkWindowCore::~GtkWindowCore() {
  // Normally freed on the main thread when the window goes; the last owner may be any thread.
  if (last_press_) gdk_event_free(last_press_);
}

// Each of these runs its body on the main thread. The lambda holds a shared reference so the core
// outlives the hop. alive is checked there because the window may be gone by then.
Done GtkWindowCore::unminimize() {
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
    gtk_window_present(self->window_);
    return {};
  });
}

Done GtkWindowCore::navigate(const std::string& url) {
  return navigate(url, nullptr);
}

// A null on_failure, as from the one-argument form, turns load watching off for this navigation.
Done GtkWindowCore::navigate(const std::string& url, LoadFailed on_failure) {
  return run_on_main<Done>([self = shared_from_this(), url, on_failure]() mutable -> Done {
    if (!self->alive()) return fail("la ventana ya no existe");
    // A new load replaces whatever the window was watching before.
    self->load_failed_ = std::move(on_failure);
    // Cleared so that a finish event from a load already under way cannot end the new watch.
    self->watched_load_started_ = false;
    webkit_web_view_load_uri(self->view_, resolve_window_url(url).c_str());
    return {};
  });
}

// A main-thread caller cannot block on the future, because the callback needs the main loop to
// run. So it spins a nested loop until on_eval_done quits it. Other threads post the start and
// block in future.get.
Result<Json> GtkWindowCore::evaluate_script(const std::string& js) {
  auto wait = std::make_shared<EvalWait>();
  auto future = wait->promise.get_future();
  auto start = [self = shared_from_this(), js, wait] {
    if (!self->alive()) {
      wait->promise.set_value(fail("la ventana ya no existe"));
      if (wait->nested) g_main_loop_quit(wait->nested);
      return;
    }
    // The callback owns a reference to the wait until it has answered.
    auto* held = new std::shared_ptr<EvalWait>(wait);
    webkit_web_view_call_async_javascript_function(
        self->view_, js.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
          auto* w = static_cast<std::shared_ptr<EvalWait>*>(data);
          on_eval_done(source, res, w->get());
          delete w;
        },
        held);
  };
  if (on_main_thread()) {
    wait->nested = g_main_loop_new(nullptr, FALSE);
    start();
    // When start answered at once because the window was gone, a quit before g_main_loop_run would
    // be lost and the loop would never end, so the run is skipped.
    if (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
      g_main_loop_run(wait->nested);
    g_main_loop_unref(wait->nested);
    wait->nested = nullptr;
  } else {
    post_to_main(start);
  }
  return future.get();
}

// This and the next three act directly on the calling thread, with no hop to the main thread.
Done GtkWindowCore::minimize() {
  if (!alive()) return fail("la ventana ya no existe");
  gtk_window_iconify(window_);
  return {};
}

Done GtkWindowCore::close() {
  if (!alive()) return fail("la ventana ya no existe");
  gtk_window_close(window_);
  return {};
}

Done GtkWindowCore::start_dragging() {
  if (!alive()) return fail("la ventana ya no existe");
  // Needs a primary press recorded by on_button and still held. A press already followed by a
  // release, or already used by an earlier call, fails.
  if (!last_press_ || !button_down_) return fail("no hay ninguna pulsación en curso");
  const GdkEventButton& press = last_press_->button;
  // The press is used up: a later call without a new press must not start a second move.
  button_down_ = false;
  // The move is seeded with the saved press's button, screen position and time stamp.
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

// Only the primary button is tracked. The press is copied because GDK's event is not kept after
// the signal. FALSE lets the web view handle the press as usual.
gboolean GtkWindowCore::on_button(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* self = static_cast<GtkWindowCore*>(data);
  if (event->button != GDK_BUTTON_PRIMARY) return FALSE;
  if (event->type == GDK_BUTTON_PRESS) {
    if (self->last_press_) gdk_event_free(self->last_press_);
    self->last_press_ = gdk_event_copy(reinterpret_cast<GdkEvent*>(event));
    self->button_down_ = true;
  } else if (event->type == GDK_BUTTON_RELEASE) {
    self->button_down_ = false;
  }
  return FALSE;
}

// Claims both known message names by returning TRUE, even a frame reset with malformed parameters,
// which is ignored. Any other name returns FALSE.
gboolean GtkWindowCore::on_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
  auto* self = static_cast<GtkWindowCore*>(data);
  const char* name = webkit_user_message_get_name(message);
  if (g_strcmp0(name, INVOKE_MESSAGE) == 0) {
    self->app_.handle_invoke(*self, message);
    return TRUE;
  }
  if (g_strcmp0(name, FRAME_RESET_MESSAGE) == 0) {
    GVariant* params = webkit_user_message_get_parameters(message);
    if (params && g_variant_is_of_type(params, G_VARIANT_TYPE("(t)"))) {
      guint64 frame = 0;
      g_variant_get(params, "(t)", &frame);
      self->app_.events().forget_frame(self->webview_id_, frame);
    }
    return TRUE;
  }
  return FALSE;
}

void GtkWindowCore::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<GtkWindowCore*>(data);
  // Holds the core alive while window_destroyed may drop the map's shared pointer to it.
  auto keep = self->shared_from_this();
  // Clearing the widget pointers keeps later code from reaching the destroyed window and view.
  self->window_ = nullptr;
  self->view_ = nullptr;
  if (self->last_press_) gdk_event_free(self->last_press_);
  self->last_press_ = nullptr;
  self->load_failed_ = nullptr;
  self->app_.window_destroyed(*self);
}

// Drops the web view from the event hub and registers it afresh under the same id and label for
// the replacement process.
void GtkWindowCore::on_process_gone(WebKitWebView*, WebKitWebProcessTerminationReason,
                                    gpointer data) {
  auto* self = static_cast<GtkWindowCore*>(data);
  auto& events = self->app_.events();
  events.remove_webview(self->webview_id_);
  events.add_webview(self->webview_id_, self->config_.label, self->config_.label);
}

// Worked case: a navigation during load A clears watched_load_started_. A's FINISHED is then
// ignored, and only the new load's STARTED followed by FINISHED ends the watch as a success.
void GtkWindowCore::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<GtkWindowCore*>(data);
  if (!self->load_failed_) return;
  // A load that was already under way when the watch began ends without concerning it.
  if (event == WEBKIT_LOAD_STARTED) self->watched_load_started_ = true;
  if (event == WEBKIT_LOAD_FINISHED && self->watched_load_started_) {
    self->load_failed_ = nullptr;
    self->watched_load_started_ = false;
  }
}

// The callback is moved out and the watch cleared before reporting, so each watched load reports
// at most once. TRUE stops further handling of this failure.
gboolean GtkWindowCore::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error,
                                       gpointer data) {
  auto* self = static_cast<GtkWindowCore*>(data);
  // A cancelled load was replaced by another one; the web view shows nothing for it.
  if (!self->load_failed_ ||
      g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED))
    return FALSE;
  LoadFailed report = std::move(self->load_failed_);
  self->load_failed_ = nullptr;
  self->watched_load_started_ = false;
  // Falls back to a fixed text when GLib supplies no error message.
  std::string text = error && error->message ? error->message : "la página no se pudo cargar";
  // Outside the signal: the report may well start another load.
  post_to_main([report = std::move(report), text] { report(text); });
  return TRUE;
}

// Raw RGBA is used only when its length is exactly width × height × 4; a 32×32 icon needs 4096
// bytes. Otherwise PNG bytes are decoded. If neither applies or decoding fails, no icon is set.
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
      // The pixbuf belongs to the loader, so a reference is taken before the loader is released.
      if (pixbuf) g_object_ref(pixbuf);
    } else {
      gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
  }
  if (pixbuf) {
    gtk_window_set_icon(window_, pixbuf);
    g_object_unref(pixbuf);
  }
}

// Scripts are added in this order: metadata, then the global script if non-empty, then drag.
// Handlers are bound with the raw this pointer, which on_destroy protects. The web view joins the
// event hub before its first load starts.
void GtkWindowCore::create(WebKitWebContext* context) {
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, config_.title.c_str());
  gtk_window_set_default_size(window_, static_cast<gint>(config_.width),
                              static_cast<gint>(config_.height));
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
  add_script(scripts, metadata_script(config_.label));
  if (!app_.context().global_script.empty()) add_script(scripts, app_.context().global_script);
  add_script(scripts, webview_drag_script());
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                       "user-content-manager", scripts, nullptr));
  g_object_unref(scripts);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

  g_signal_connect(view_, "button-press-event", G_CALLBACK(on_button), this);
  g_signal_connect(view_, "button-release-event", G_CALLBACK(on_button), this);
  g_signal_connect(view_, "user-message-received", G_CALLBACK(on_message), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_process_gone), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(on_load_failed), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);

  app_.events().add_webview(webview_id_, config_.label, config_.label);
  gtk_widget_show_all(GTK_WIDGET(window_));
  gtk_window_present(window_);
  webkit_web_view_load_uri(view_, resolve_window_url(config_.url).c_str());
}

// ---------------------------------------------------------------------------------------------
// The application core

GtkAppCore::GtkAppCore()
    : events_(std::make_unique<EventHub>([this] { post_to_main([this] { flush_events(); }); })) {}

// Sends with a default-constructed target.
Done GtkAppCore::emit(const std::string& event, const Json& payload) {
  return events_->emit(EventTarget{}, event, payload);
}

std::shared_ptr<WindowCore> GtkAppCore::window(const std::string& label) {
  return find_window(label);
}

// The map is keyed by label and guarded by windows_m_. An unknown label gives nullptr.
std::shared_ptr<GtkWindowCore> GtkAppCore::find_window(const std::string& label) {
  std::lock_guard l(windows_m_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

std::vector<std::string> GtkAppCore::window_labels() {
  std::lock_guard l(windows_m_);
  std::vector<std::string> labels;
  for (const auto& [label, w] : windows_) labels.push_back(label);
  return labels;
}

// Resources are looked up in the executable's own folder.
Result<std::filesystem::path> GtkAppCore::resource_dir() {
  auto dir = executable_dir();
  if (dir.empty()) return fail("no se encontró la carpeta del programa");
  return dir;
}

// XDG_DATA_HOME counts only if absolute. Otherwise HOME is used, then the password entry's home.
// With HOME=/home/u and identifier id, the result is /home/u/.local/share/id.
Result<std::filesystem::path> GtkAppCore::local_data_dir() {
  std::filesystem::path base;
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && *xdg == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || *home != '/') {
      const passwd* pw = ::getpwuid(::getuid());
      home = pw ? pw->pw_dir : nullptr;
    }
    if (!home || *home != '/') return fail("no se encontró la carpeta de datos del usuario");
    base = std::filesystem::path(home) / ".local" / "share";
  }
  return base / context_.config.identifier;
}

// Built once and shared by every window. Site data lives under the data folder and the user cache
// in "webview" subfolders, or in memory when no data folder is found. The extension folder and the
// app scheme are set here, before any web view uses the context.
WebKitWebContext* GtkAppCore::web_context() {
  if (web_context_) return web_context_;
  WebKitWebsiteDataManager* data = nullptr;
  if (auto dir = local_data_dir()) {
    auto cache = std::filesystem::path(g_get_user_cache_dir()) / context_.config.identifier;
    data = webkit_website_data_manager_new("base-data-directory", (*dir / "webview").c_str(),
                                           "base-cache-directory", (cache / "webview").c_str(),
                                           nullptr);
  } else {
    data = webkit_website_data_manager_new_ephemeral();
  }
  web_context_ = WEBKIT_WEB_CONTEXT(
      g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data, nullptr));
  g_object_unref(data);
  webkit_web_context_set_web_extensions_directory(web_context_, webext_dir_.c_str());
  std::string scheme(APP_SCHEME);
  // The core itself is the scheme handler's data, which serve_asset reads assets from.
  webkit_web_context_register_uri_scheme(web_context_, scheme.c_str(), serve_asset, this, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(web_context_), scheme.c_str());
  return web_context_;
}

void GtkAppCore::deliver(RunEvent event) {
  if (!on_event_) return;
  AppHandle h = handle();
  on_event_(h, event);
}

// Each window is entered in the map before it is created. A repeated label replaces the earlier
// entry. A failed or throwing setup prints its error and ends at once with status 1, with no Exit
// event.
void GtkAppCore::start() {
  for (const WindowConfig& config : context_.config.windows) {
    auto w = std::make_shared<GtkWindowCore>(*this, config, next_webview_id_++);
    {
      std::lock_guard l(windows_m_);
      windows_[config.label] = w;
    }
    w->create(web_context());
  }
  if (setup_) {
    AppHandle h = handle();
    Done r = [&]() -> Done {
      try {
        return setup_(h);
      } catch (const std::exception& e) {
        return fail(e.what());
      }
    }();
    if (!r) {
      std::fprintf(stderr, "%s\n", r.error().c_str());
      flush_output();
      std::_Exit(1);
    }
  }
}

// Only the entry that is this very window is erased, so a newer window under the same label stays.
// Closing "main" or the last window asks to exit.
void GtkAppCore::window_destroyed(GtkWindowCore& window) {
  events_->remove_webview(window.webview_id());
  bool none_left;
  {
    std::lock_guard l(windows_m_);
    auto it = windows_.find(window.label());
    if (it != windows_.end() && it->second.get() == &window) windows_.erase(it);
    none_left = windows_.empty();
  }
  if (window.label() == "main" || none_left) request_exit();
}

void GtkAppCore::request_exit() {
  // The flag makes only the first request quit the loop. Later signals or closes do nothing, and
  // display_lost also sets it.
  if (quitting_.exchange(true)) return;
  gtk_main_quit();
}

// Runs finish directly, since returning to gtk_main would touch the lost display.
void GtkAppCore::display_lost() {
  // Nothing may touch the display again, so the loop cannot be left: the exit runs from here.
  quitting_.store(true);
  finish();
}

// The first caller delivers Exit, flushes output and ends without running destructors. Any later
// caller, such as display loss during that exit, sleeps forever so the exit runs once.
void GtkAppCore::finish() {
  if (finishing_.exchange(true)) {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  deliver(RunEvent::Exit);
  flush_output();
  std::_Exit(0);
}

// Expects (tsss): frame id, frame URI, command and JSON arguments; any other shape is rejected
// under the name "?". The permission check comes before the arguments are parsed. Names containing
// '|' run a framework command at once. The rest go to the invoke handler, and an unhandled or
// handler-less call is rejected as unknown.
void GtkAppCore::handle_invoke(GtkWindowCore& window, WebKitUserMessage* message) {
  GVariant* params = webkit_user_message_get_parameters(message);
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE("(tsss)"))) {
    MessageResponder(message, "?").reject(Json("llamada no válida"));
    return;
  }
  guint64 frame = 0;
  const char* uri = nullptr;
  const char* command_text = nullptr;
  const char* args_text = nullptr;
  // The &s forms borrow strings from params, so the command is copied before use.
  g_variant_get(params, "(t&s&s&s)", &frame, &uri, &command_text, &args_text);
  std::string command = command_text;
  // Shared so that a handler can keep the responder and answer after returning.
  auto responder = std::make_shared<MessageResponder>(message, command);

  // Judged by the address the extension saw for the calling frame, never by the page's word.
  PageOrigin origin = page_origin_of(uri);
  std::string label = window.label();
  if (!context_.permissions.allows(command, origin, label, label)) {
    responder->reject(Json("el comando " + command + " no está permitido en esta página"));
    return;
  }
  auto args = parse_json(args_text);
  if (!args) {
    responder->reject(Json("argumentos no válidos: " + args.error()));
    return;
  }

  if (command.find('|') != std::string::npos) {
    CommandScope scope{*this, window, frame};
    Result<Json> result = [&]() -> Result<Json> {
      try {
        return run_framework_command(scope, command, *args);
      } catch (const std::exception& e) {
        return fail(e.what());
      }
    }();
    if (result)
      responder->resolve(*result);
    else
      responder->reject(Json(result.error()));
    return;
  }

  PageCall call{command, std::move(*args), responder};
  bool handled = false;
  if (invoke_handler_) {
    AppHandle h = handle();
    try {
      handled = invoke_handler_(h, call);
    } catch (const std::exception& e) {
      responder->reject(Json(std::string("error interno: ") + e.what()));
      return;
    }
  }
  if (!handled) responder->reject(Json("el comando " + command + " no existe"));
}

// Groups the batches into one a(ts) array per web view. The live views are listed under the lock.
// Arrays for views that are gone are discarded, with ref_sink first because the built value is
// floating. Messages are sent without waiting for a reply.
void GtkAppCore::flush_events() {
  events_->flush([this](std::vector<EventHub::Batch>& batches) {
    std::map<uint64_t, GVariantBuilder*> per_view;
    for (auto& b : batches) {
      auto& builder = per_view[b.webview];
      if (!builder) builder = g_variant_builder_new(G_VARIANT_TYPE("a(ts)"));
      // The batch is written JSON, valid UTF-8 as a message needs.
      g_variant_builder_add(builder, "(ts)", static_cast<guint64>(b.frame), b.json.c_str());
    }
    std::map<uint64_t, WebKitWebView*> views;
    {
      std::lock_guard l(windows_m_);
      for (auto& [label, w] : windows_)
        if (w->alive()) views[w->webview_id()] = w->view();
    }
    for (auto& [id, builder] : per_view) {
      GVariant* params = g_variant_builder_end(builder);
      g_variant_builder_unref(builder);
      auto view = views.find(id);
      if (view == views.end()) {
        g_variant_unref(g_variant_ref_sink(params));
        continue;
      }
      webkit_web_view_send_message_to_page(
          view->second, webkit_user_message_new(EVENTS_MESSAGE, params), nullptr, nullptr, nullptr);
    }
  });
}

}  // namespace webview

// ---------------------------------------------------------------------------------------------
// The builder and the application

AppBuilder::AppBuilder() : core_(std::make_shared<GtkAppCore>()) {}

// The builder only stores these hooks; build copies them into the core.
AppBuilder& AppBuilder::single_instance(SecondInstance callback) {
  second_instance_ = std::move(callback);
  return *this;
}

AppBuilder& AppBuilder::setup(Setup hook) {
  setup_ = std::move(hook);
  return *this;
}

AppBuilder& AppBuilder::invoke_handler(InvokeHandler handler) {
  invoke_handler_ = std::move(handler);
  return *this;
}

// Order matters. The instance guard runs before the display opens, and the extension is found
// before GTK starts. bind_main_thread runs only after gtk_init_check succeeds, so any failure
// returns before a display or main thread is set up.
Result<App> AppBuilder::build(AppContext context) {
  auto core = std::static_pointer_cast<GtkAppCore>(core_);
  core->context_ = std::move(context);
  core->setup_ = setup_;
  core->invoke_handler_ = invoke_handler_;
  core->second_instance_ = second_instance_;

  if (second_instance_) {
    // The guard acts before the display is opened: a later copy needs none.
    const std::string& id = core->context_.config.identifier;
    if (auto dir = webview::instance_dir(id)) {
      std::weak_ptr<GtkAppCore> weak = core;
      auto claim = webview::InstanceGuard::claim(
          *dir, id, webview::own_start(), [weak](webview::SecondStart start) {
            webview::post_to_main([weak, start = std::move(start)] {
              auto app = weak.lock();
              if (!app || !app->second_instance_) return;
              AppHandle h = app->handle();
              app->second_instance_(h, start.args, start.cwd);
            });
          });
      // A claim that succeeded but yielded nothing means another copy is running, so this one
      // exits with status 0. A failed claim carries on without a guard.
      if (claim && !*claim) {
        webview::flush_output();
        std::_Exit(0);
      }
      if (claim) core->guard_ = std::move(*claim);
    }
  }

  // Without its extension no page call could reach the shell; better to say so now.
  auto webext = webview::find_webext_dir(webview::executable_dir());
  if (!webext) return fail(webext.error());
  core->webext_dir_ = std::move(*webext);

  if (!gtk_init_check(nullptr, nullptr)) return fail("no se pudo abrir la pantalla");
  webview::bind_main_thread();
  return App(std::make_shared<App::Impl>(App::Impl{core}));
}

AppHandle App::handle() {
  return impl_->core->handle();
}

// start is posted so it runs once gtk_main is running. The three stop signals and display loss
// reach request_exit or display_lost. When gtk_main returns, finish delivers Exit and ends the
// process.
void App::run(std::function<void(AppHandle&, RunEvent)> on_event) {
  auto core = impl_->core;
  core->on_event_ = std::move(on_event);
  webview::post_to_main([core] { core->start(); });
  // A stop signal (log-out, shutdown, Ctrl-C) and the loss of the display end the program as its
  // window closing does, so the exit event still runs instead of the process just vanishing.
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    g_unix_signal_add(
        sig,
        [](gpointer data) -> gboolean {
          static_cast<GtkAppCore*>(data)->request_exit();
          // The source stays installed, so a repeated signal calls request_exit again and is
          // ignored there.
          return G_SOURCE_CONTINUE;
        },
        core.get());
  }
  webview::watch_display_loss([core] { core->display_lost(); });
  gtk_main();
  core->finish();
}

}  // namespace qvl
