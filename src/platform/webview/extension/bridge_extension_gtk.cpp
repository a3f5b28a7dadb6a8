/// The web-process half of the page bridge.
///
/// In every document it defines `window.__quorvel_ipc`, a native object whose `post` sends one
/// page call to the shell together with the address of the document it belongs to. The page
/// cannot change that address: the shell judges every call by what this code reports, never by
/// anything the page sends. It also hands event batches from the shell to the frames that listen.
#include <jsc/jsc.h>
#include <webkit2/webkit-web-extension.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/no_destructor.h"
#include "platform/webview/bridge_messages.h"

namespace {

using qvl::webview::EVENTS_MESSAGE;
using qvl::webview::FRAME_RESET_MESSAGE;
using qvl::webview::INVOKE_MESSAGE;
using qvl::webview::IPC_OBJECT_NAME;

WebKitWebExtension* g_extension = nullptr;

/// The bridge of one document. Its address is the frame's when the document's window object was
/// made, and stays with the document: while a frame navigates, the frame already answers with
/// the address it is loading, yet the old document runs on (and calls) until it is replaced.
struct DocumentBridge {
  uint64_t frame_id = 0;
  uint64_t page_id = 0;
  std::string uri;
};

/// What the extension knows of one frame.
struct FrameEntry {
  uint64_t page_id = 0;
  WebKitFrame* frame = nullptr;  // weak: cleared when the frame goes away
  JSCValue* dispatcher = nullptr;
};

std::unordered_map<uint64_t, FrameEntry>& frames() {
  static qvl::NoDestructor<std::unordered_map<uint64_t, FrameEntry>> map;
  return *map;
}

void drop_dispatcher(FrameEntry& entry) {
  if (entry.dispatcher) g_object_unref(entry.dispatcher);
  entry.dispatcher = nullptr;
}

void on_frame_gone(gpointer data, GObject* where_it_was) {
  auto id = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(data));
  auto it = frames().find(id);
  if (it == frames().end() || G_OBJECT(it->second.frame) != where_it_was) return;
  drop_dispatcher(it->second);
  frames().erase(it);
}

std::string json_string(const char* text) {
  std::string out = "\"";
  for (const char* p = text; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      g_snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

struct PendingCall {
  JSCValue* callback;
};

void answer(JSCValue* callback, bool ok, const char* json_text) {
  if (!callback || !jsc_value_is_function(callback)) return;
  JSCValue* result = jsc_value_function_call(callback, G_TYPE_BOOLEAN, ok ? TRUE : FALSE,
                                             G_TYPE_STRING, json_text, G_TYPE_NONE);
  if (result) g_object_unref(result);
}

void on_invoke_reply(GObject* source, GAsyncResult* res, gpointer data) {
  auto* pending = static_cast<PendingCall*>(data);
  GError* error = nullptr;
  WebKitUserMessage* reply =
      webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), res, &error);
  if (reply) {
    GVariant* params = webkit_user_message_get_parameters(reply);
    gboolean ok = FALSE;
    const char* text = "null";
    if (params && g_variant_is_of_type(params, G_VARIANT_TYPE("(bs)"))) {
      g_variant_get(params, "(b&s)", &ok, &text);
      answer(pending->callback, ok, text);
    } else {
      answer(pending->callback, false, "\"respuesta no válida del shell\"");
    }
    g_object_unref(reply);
  } else {
    std::string text = json_string(error ? error->message : "sin respuesta del shell");
    answer(pending->callback, false, text.c_str());
  }
  if (error) g_error_free(error);
  if (pending->callback) g_object_unref(pending->callback);
  delete pending;
}

/// The whole text of a JavaScript string. Read through its JSON form, which escapes a NUL or a
/// lone surrogate where a plain conversion to a C text would cut the text short there. None for
/// a value that is not a string, or a text that holds a NUL or is not valid Unicode.
std::optional<std::string> whole_text(JSCValue* value) {
  if (!value || !jsc_value_is_string(value)) return std::nullopt;
  char* json = jsc_value_to_json(value, 0);
  if (!json) return std::nullopt;
  // Refuses the escape of a lone surrogate, and any byte that is not UTF-8.
  auto parsed = nlohmann::json::parse(json, nullptr, false);
  g_free(json);
  if (!parsed.is_string()) return std::nullopt;
  std::string text = parsed.get<std::string>();
  if (text.find('\0') != std::string::npos) return std::nullopt;
  return text;
}

/// `__quorvel_ipc.post(command, argsJson, callback)`: one page call; the callback gets
/// (ok, jsonText) once.
void ipc_post(JSCValue* command_value, JSCValue* args_value, JSCValue* callback, gpointer data) {
  const auto& document = *static_cast<const DocumentBridge*>(data);
  auto it = frames().find(document.frame_id);
  if (it == frames().end() || !it->second.frame) {
    answer(callback, false, "\"el marco ya no existe\"");
    return;
  }
  WebKitWebPage* page = webkit_web_extension_get_page(g_extension, document.page_id);
  if (!page) {
    answer(callback, false, "\"la página ya no existe\"");
    return;
  }
  auto command = whole_text(command_value);
  auto args_json = whole_text(args_value);
  // A message carries UTF-8 texts only, and the shell must judge the call the page made, not a
  // part of it.
  if (!command || !args_json || !g_utf8_validate(document.uri.c_str(), -1, nullptr)) {
    answer(callback, false, "\"la llamada no es texto válido\"");
    return;
  }
  GVariant* params = g_variant_new("(tsss)", static_cast<guint64>(document.frame_id),
                                   document.uri.c_str(), command->c_str(), args_json->c_str());
  WebKitUserMessage* message = webkit_user_message_new(INVOKE_MESSAGE, params);
  auto* pending = new PendingCall{callback && jsc_value_is_function(callback)
                                      ? static_cast<JSCValue*>(g_object_ref(callback))
                                      : nullptr};
  webkit_web_page_send_message_to_view(page, message, nullptr, on_invoke_reply, pending);
}

/// `__quorvel_ipc.onEvents(fn)`: the frame's receiver of event batches (a JSON text each).
void ipc_on_events(JSCValue* dispatcher, gpointer data) {
  auto frame_id = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(data));
  auto it = frames().find(frame_id);
  if (it == frames().end()) return;
  drop_dispatcher(it->second);
  if (dispatcher && jsc_value_is_function(dispatcher))
    it->second.dispatcher = static_cast<JSCValue*>(g_object_ref(dispatcher));
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer) {
  if (world != webkit_script_world_get_default()) return;
  uint64_t frame_id = webkit_frame_get_id(frame);
  gpointer id_data = reinterpret_cast<gpointer>(static_cast<uintptr_t>(frame_id));
  FrameEntry& entry = frames()[frame_id];
  if (entry.frame != frame) {
    if (entry.frame) g_object_weak_unref(G_OBJECT(entry.frame), on_frame_gone, id_data);
    g_object_weak_ref(G_OBJECT(frame), on_frame_gone, id_data);
    entry.frame = frame;
  }
  entry.page_id = webkit_web_page_get_id(page);
  drop_dispatcher(entry);
  const char* uri_text = webkit_frame_get_uri(frame);
  std::string uri = uri_text ? uri_text : "";

  // A new document: whatever the old one listened to is gone.
  webkit_web_page_send_message_to_view(
      page,
      webkit_user_message_new(FRAME_RESET_MESSAGE,
                              g_variant_new("(t)", static_cast<guint64>(frame_id))),
      nullptr, nullptr, nullptr);

  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* ipc = jsc_value_new_object(context, nullptr, nullptr);
  JSCValue* post = jsc_value_new_function(
      context, "post", G_CALLBACK(ipc_post),
      new DocumentBridge{frame_id, webkit_web_page_get_id(page), std::move(uri)},
      [](gpointer data) { delete static_cast<DocumentBridge*>(data); }, G_TYPE_NONE, 3,
      JSC_TYPE_VALUE, JSC_TYPE_VALUE, JSC_TYPE_VALUE);
  JSCValue* on_events = jsc_value_new_function(context, "onEvents", G_CALLBACK(ipc_on_events),
                                               id_data, nullptr, G_TYPE_NONE, 1, JSC_TYPE_VALUE);
  jsc_value_object_define_property_data(ipc, "post", JSC_VALUE_PROPERTY_ENUMERABLE, post);
  jsc_value_object_define_property_data(ipc, "onEvents", JSC_VALUE_PROPERTY_ENUMERABLE, on_events);
  JSCValue* global = jsc_context_get_global_object(context);
  jsc_value_object_define_property_data(global, IPC_OBJECT_NAME,
                                        static_cast<JSCValuePropertyFlags>(0), ipc);
  g_object_unref(global);
  g_object_unref(on_events);
  g_object_unref(post);
  g_object_unref(ipc);
  g_object_unref(context);
}

gboolean on_page_message(WebKitWebPage*, WebKitUserMessage* message, gpointer) {
  if (g_strcmp0(webkit_user_message_get_name(message), EVENTS_MESSAGE) != 0) return FALSE;
  GVariant* params = webkit_user_message_get_parameters(message);
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE("a(ts)"))) return TRUE;
  GVariantIter iter;
  g_variant_iter_init(&iter, params);
  guint64 frame_id = 0;
  const char* batch = nullptr;
  while (g_variant_iter_next(&iter, "(t&s)", &frame_id, &batch)) {
    auto it = frames().find(frame_id);
    if (it == frames().end() || !it->second.dispatcher) continue;
    JSCValue* dispatcher = static_cast<JSCValue*>(g_object_ref(it->second.dispatcher));
    JSCValue* result = jsc_value_function_call(dispatcher, G_TYPE_STRING, batch, G_TYPE_NONE);
    if (result) g_object_unref(result);
    g_object_unref(dispatcher);
  }
  return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_page_message), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_extension = extension;
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(on_window_object_cleared), nullptr);
}
