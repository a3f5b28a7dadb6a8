/// Page calls from the web-process extension to the shell, their answers, and the event
/// batches sent back to the pages.
#include "platform/webview/app_gtk.h"
#include "platform/webview/bridge_messages.h"
#include "platform/webview/main_thread.h"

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
  // The address is the one the extension saw for the calling frame, never the page's word.
  bridge_.handle_call(window, HostPageCall{frame, uri, std::move(command), args_text}, responder,
                      [this](PageCall& call) {
                        if (!invoke_handler_) return false;
                        AppHandle h = handle();
                        return invoke_handler_(h, call);
                      });
}

void GtkAppCore::flush_events() {
  bridge_.flush_events();
}

void GtkWindowCore::post_events(std::span<const EventHub::Batch> batches) {
  if (!alive()) return;
  GVariantBuilder* builder = g_variant_builder_new(G_VARIANT_TYPE("a(ts)"));
  // Each batch is written JSON, valid UTF-8 as a message needs.
  for (const auto& b : batches)
    g_variant_builder_add(builder, "(ts)", static_cast<guint64>(b.frame), b.json.c_str());
  GVariant* params = g_variant_builder_end(builder);
  g_variant_builder_unref(builder);
  webkit_web_view_send_message_to_page(view_, webkit_user_message_new(EVENTS_MESSAGE, params),
                                       nullptr, nullptr, nullptr);
}
}  // namespace qvl::webview
