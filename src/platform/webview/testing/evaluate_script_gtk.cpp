/// A script run in a window's page, waited for on any thread, the main thread included.
#include <chrono>
#include <future>
#include <memory>

#include "platform/webview/app_gtk.h"
#include "platform/webview/main_thread.h"
#include "platform/webview/testing/evaluate_script.h"

namespace qvl {

struct WindowTesting {
  // Gives a Window's core_ so evaluate_script can reach the GTK core behind it.
  static std::shared_ptr<WindowCore> core(const Window& window) { return window.core_; }
};

namespace webview {
namespace {

struct EvalWait {
  std::promise<Result<Json>> promise;
  GMainLoop* nested = nullptr;  // when the caller is the main thread itself
};

void on_eval_done(GObject* source, GAsyncResult* res, gpointer data) {
  auto* wait = static_cast<EvalWait*>(data);
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &error);
  // A result of undefined, as from a body with no return, gives a default Json rather than an
  // error.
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
  // The value is set before the nested loop quits, so a main-thread caller finds the future ready
  // once g_main_loop_run returns.
  wait->promise.set_value(std::move(result));
  if (wait->nested) g_main_loop_quit(wait->nested);
}

Result<Json> evaluate_in(const std::shared_ptr<GtkWindowCore>& window, const std::string& js) {
  auto wait = std::make_shared<EvalWait>();
  auto future = wait->promise.get_future();
  // start always runs on the main thread; it captures the window, the script and the shared wait
  // by value.
  auto start = [self = window, js, wait] {
    if (!self->alive()) {
      wait->promise.set_value(fail("la ventana ya no existe"));
      if (wait->nested) g_main_loop_quit(wait->nested);
      return;
    }
    // The callback owns a reference to the wait until it has answered.
    auto* held = new std::shared_ptr<EvalWait>(wait);
    // The nullptr arguments give no arguments, world, source URI or cancellable; js runs as the
    // function body.
    webkit_web_view_call_async_javascript_function(
        self->view(), js.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
          auto* w = static_cast<std::shared_ptr<EvalWait>*>(data);
          on_eval_done(source, res, w->get());
          delete w;
        },
        held);
  };
  // On the main thread, blocking on the future would stall the loop that delivers the result, so a
  // nested loop runs until on_eval_done quits it; the ready check covers start answering at once,
  // as for a closed window.
  if (on_main_thread()) {
    wait->nested = g_main_loop_new(nullptr, FALSE);
    start();
    if (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
      g_main_loop_run(wait->nested);
    g_main_loop_unref(wait->nested);
    wait->nested = nullptr;
  } else {
    // From any other thread, start is posted and future.get blocks until the callback sets the
    // value.
    post_to_main(start);
  }
  return future.get();
}

}  // namespace
}  // namespace webview

Result<Json> evaluate_script(Window& window, const std::string& js) {
  auto core = std::dynamic_pointer_cast<webview::GtkWindowCore>(WindowTesting::core(window));
  // A window whose core is not a GtkWindowCore gets an error and no script runs.
  if (!core) return fail("evaluate_script no está disponible");
  return webview::evaluate_in(core, js);
}

}  // namespace qvl
