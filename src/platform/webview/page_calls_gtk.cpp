/// Page calls from the web-process extension to the shell, their answers, and the event
/// batches sent back to the pages.
#include <map>

#include "platform/webview/app_gtk.h"
#include "platform/webview/bridge_messages.h"
#include "platform/webview/main_thread.h"
#include "platform/webview/origin.h"

namespace qvl::webview {
namespace {

/// The answer channel of one page call: the reply to the extension's message.
class MessageResponder : public Responder {
 public:
  MessageResponder(WebKitUserMessage* message, std::string command)
      : message_(WEBKIT_USER_MESSAGE(g_object_ref(message))), command_(std::move(command)) {}
  ~MessageResponder() override {
    if (!answered_) answer(false, Json("el comando " + command_ + " no respondió"));
  }
  void resolve(const Json& value) override { answer(true, value); }
  void reject(const Json& value) override { answer(false, value); }

 private:
  void answer(bool ok, const Json& value) {
    if (answered_.exchange(true)) return;
    WebKitUserMessage* message = message_;
    message_ = nullptr;
    std::string text = write_json_compact(value);  // valid UTF-8, as a message needs
    auto send = [message, ok, text] {
      webkit_user_message_send_reply(
          message, webkit_user_message_new(REPLY_MESSAGE,
                                           g_variant_new("(bs)", ok ? TRUE : FALSE, text.c_str())));
      g_object_unref(message);
    };
    if (on_main_thread())
      send();
    else
      post_to_main(send);
  }

  std::atomic<bool> answered_{false};
  WebKitUserMessage* message_;
  std::string command_;
};

}  // namespace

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
  g_variant_get(params, "(t&s&s&s)", &frame, &uri, &command_text, &args_text);
  std::string command = command_text;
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
}  // namespace qvl::webview
