/// The web-process half of the page bridge.
///
/// In every document it defines `window.__quorvel_ipc`, a native object whose `post` sends one
/// page call to the shell together with the address of the document it belongs to. The page
/// cannot change that address: the shell judges every call by what this code reports, never by
/// anything the page sends. It also hands event batches from the shell to the frames that listen.
///
/// Calls and answers travel over a socket that the shell hands to each web page; until it has
/// come they wait, and they go by WebKit's messages when the shell hands none.
#include <gio/gunixfdlist.h>
#include <glib-unix.h>
#include <jsc/jsc.h>
#include <sys/socket.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cerrno>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/no_destructor.h"
#include "platform/webview/bridge_channel.h"
#include "platform/webview/bridge_messages.h"

namespace {

using qvl::webview::CHANNEL_MESSAGE;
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

/// Sends one call by WebKit's messages; its answer comes as the message's reply.
void post_by_message(WebKitWebPage* page, uint64_t frame, const std::string& uri,
                     const std::string& command, const std::string& args, JSCValue* callback) {
  GVariant* params = g_variant_new("(tsss)", static_cast<guint64>(frame), uri.c_str(),
                                   command.c_str(), args.c_str());
  webkit_web_page_send_message_to_view(page, webkit_user_message_new(INVOKE_MESSAGE, params),
                                       nullptr, on_invoke_reply, new PendingCall{callback});
}

void reset_by_message(WebKitWebPage* page, uint64_t frame) {
  webkit_web_page_send_message_to_view(
      page,
      webkit_user_message_new(FRAME_RESET_MESSAGE,
                              g_variant_new("(t)", static_cast<guint64>(frame))),
      nullptr, nullptr, nullptr);
}

/// A call or frame reset made before the page's socket came.
struct Waiting {
  bool reset = false;
  uint64_t frame = 0;
  std::string uri, command, args;
  JSCValue* callback = nullptr;  // owned
};

/// The shell's socket for one web page, and the calls under way on it.
struct PageChannel {
  enum class State { Asked, Open, Refused } state = State::Asked;
  int fd = -1;
  guint read_source = 0;
  guint write_source = 0;
  /// Frames the socket has not taken yet, in order.
  std::string out;
  qvl::webview::channel::FrameReader reader;
  uint64_t next_id = 1;
  std::unordered_map<uint64_t, JSCValue*> callbacks;  // owned
  std::vector<Waiting> waiting;
};

std::unordered_map<uint64_t, PageChannel>& channels() {
  static qvl::NoDestructor<std::unordered_map<uint64_t, PageChannel>> map;
  return *map;
}

gpointer page_key(uint64_t page_id) {
  return reinterpret_cast<gpointer>(static_cast<uintptr_t>(page_id));
}

uint64_t page_of(gpointer key) {
  return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(key));
}

void close_socket(PageChannel& ch) {
  if (ch.read_source) g_source_remove(ch.read_source);
  if (ch.write_source) g_source_remove(ch.write_source);
  ch.read_source = ch.write_source = 0;
  if (ch.fd >= 0) close(ch.fd);
  ch.fd = -1;
  ch.out.clear();
}

/// The socket failed or the shell closed it: the calls under way get no answer from it, and
/// later calls go by WebKit's messages.
void channel_lost(uint64_t page_id) {
  auto it = channels().find(page_id);
  if (it == channels().end() || it->second.state != PageChannel::State::Open) return;
  close_socket(it->second);
  it->second.state = PageChannel::State::Refused;
  auto callbacks = std::move(it->second.callbacks);
  it->second.callbacks.clear();
  for (auto& [id, callback] : callbacks) {
    answer(callback, false, "\"sin respuesta del shell\"");
    g_object_unref(callback);
  }
}

/// Writes what the socket takes without waiting; false when the socket failed.
bool write_out(PageChannel& ch) {
  while (!ch.out.empty()) {
    ssize_t n = send(ch.fd, ch.out.data(), ch.out.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      ch.out.erase(0, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
  }
  return true;
}

gboolean on_writable(gint, GIOCondition, gpointer key) {
  auto it = channels().find(page_of(key));
  if (it == channels().end()) return G_SOURCE_REMOVE;
  PageChannel& ch = it->second;
  if (!write_out(ch)) {
    ch.write_source = 0;
    channel_lost(it->first);
    return G_SOURCE_REMOVE;
  }
  if (!ch.out.empty()) return G_SOURCE_CONTINUE;
  ch.write_source = 0;
  return G_SOURCE_REMOVE;
}

void write_frame(uint64_t page_id, PageChannel& ch, const std::string& frame) {
  ch.out += frame;
  if (ch.write_source) return;  // the watch writes it after what waits already
  if (!write_out(ch)) return channel_lost(page_id);
  if (!ch.out.empty())
    ch.write_source = g_unix_fd_add(ch.fd, G_IO_OUT, on_writable, page_key(page_id));
}

void send_call(PageChannel& ch, uint64_t page_id, uint64_t frame, const std::string& uri,
               const std::string& command, const std::string& args, JSCValue* callback) {
  uint64_t id = ch.next_id++;
  if (callback) ch.callbacks[id] = callback;
  write_frame(page_id, ch, qvl::webview::channel::call_frame(id, frame, uri, command, args));
}

/// Reads what the shell has written and answers the calls it answers. Run before each batch of
/// events too, so that an answer the shell wrote before those events reaches the page first.
void read_answers(uint64_t page_id) {
  namespace wire = qvl::webview::channel;
  auto it = channels().find(page_id);
  if (it == channels().end() || it->second.fd < 0) return;
  bool lost = false;
  char buffer[64 * 1024];
  for (;;) {
    ssize_t n = recv(it->second.fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) {
      it->second.reader.feed(buffer, static_cast<size_t>(n));
      // A short read took all there was; what comes later wakes the watch again.
      if (static_cast<size_t>(n) < sizeof buffer) break;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    lost = !(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
    break;
  }
  // An answer runs page code, which may call again: look the channel up anew each time.
  for (;;) {
    it = channels().find(page_id);
    if (it == channels().end() || it->second.fd < 0) return;
    auto frame = it->second.reader.next();
    if (!frame) break;
    wire::Fields f(*frame);
    uint64_t id = 0;
    bool ok = false;
    std::string text;
    if (static_cast<wire::Kind>(f.u8()) == wire::Kind::Reply) {
      id = f.u64();
      ok = f.u8() != 0;
      text = std::string(f.text());
    }
    if (!f.done()) {
      lost = true;
      break;
    }
    auto cb = it->second.callbacks.find(id);
    if (cb == it->second.callbacks.end()) continue;
    JSCValue* callback = cb->second;
    it->second.callbacks.erase(cb);
    answer(callback, ok, text.c_str());
    g_object_unref(callback);
  }
  it = channels().find(page_id);
  if (it != channels().end() && (lost || it->second.reader.broken())) channel_lost(page_id);
}

gboolean on_readable(gint, GIOCondition, gpointer key) {
  read_answers(page_of(key));
  auto it = channels().find(page_of(key));
  if (it == channels().end() || it->second.fd < 0) {
    if (it != channels().end()) it->second.read_source = 0;
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

/// The shell's answer to the page's request for its socket.
void on_channel_reply(GObject* source, GAsyncResult* res, gpointer key) {
  GError* error = nullptr;
  WebKitUserMessage* reply =
      webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), res, &error);
  int fd = -1;
  GUnixFDList* fds = reply ? webkit_user_message_get_fd_list(reply) : nullptr;
  if (fds && g_unix_fd_list_get_length(fds) == 1) fd = g_unix_fd_list_get(fds, 0, nullptr);
  if (reply) g_object_unref(reply);
  if (error) g_error_free(error);

  uint64_t page_id = page_of(key);
  auto it = channels().find(page_id);
  if (it == channels().end()) {  // the page went away meanwhile
    if (fd >= 0) close(fd);
    return;
  }
  PageChannel& ch = it->second;
  std::vector<Waiting> waiting = std::move(ch.waiting);
  ch.waiting.clear();
  if (fd >= 0) {
    ch.fd = fd;
    ch.state = PageChannel::State::Open;
    ch.read_source = g_unix_fd_add(fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                   on_readable, key);
  } else {
    ch.state = PageChannel::State::Refused;
  }
  WebKitWebPage* page = WEBKIT_WEB_PAGE(source);
  for (auto& w : waiting) {
    it = channels().find(page_id);
    bool open = it != channels().end() && it->second.state == PageChannel::State::Open;
    if (w.reset) {
      if (open)
        write_frame(page_id, it->second, qvl::webview::channel::reset_frame(w.frame));
      else
        reset_by_message(page, w.frame);
    } else if (open) {
      send_call(it->second, page_id, w.frame, w.uri, w.command, w.args, w.callback);
    } else {
      post_by_message(page, w.frame, w.uri, w.command, w.args, w.callback);
    }
  }
}

/// Asks the shell for the page's socket; calls made until it comes wait for it.
void ask_for_channel(WebKitWebPage* page) {
  uint64_t page_id = webkit_web_page_get_id(page);
  channels()[page_id];
  webkit_web_page_send_message_to_view(page, webkit_user_message_new(CHANNEL_MESSAGE, nullptr),
                                       nullptr, on_channel_reply, page_key(page_id));
}

void on_page_gone(gpointer key, GObject*) {
  auto it = channels().find(page_of(key));
  if (it == channels().end()) return;
  close_socket(it->second);
  for (auto& [id, callback] : it->second.callbacks) g_object_unref(callback);
  for (auto& w : it->second.waiting)
    if (w.callback) g_object_unref(w.callback);
  channels().erase(it);
}

/// Tells the shell that `frame` holds a new document, in order with the page's calls.
void reset_frame(WebKitWebPage* page, uint64_t frame) {
  uint64_t page_id = webkit_web_page_get_id(page);
  auto it = channels().find(page_id);
  if (it == channels().end() || it->second.state == PageChannel::State::Refused)
    return reset_by_message(page, frame);
  if (it->second.state == PageChannel::State::Asked) {
    it->second.waiting.push_back(Waiting{.reset = true, .frame = frame});
    return;
  }
  write_frame(page_id, it->second, qvl::webview::channel::reset_frame(frame));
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
  JSCValue* kept = callback && jsc_value_is_function(callback)
                       ? static_cast<JSCValue*>(g_object_ref(callback))
                       : nullptr;
  auto ch = channels().find(document.page_id);
  if (ch == channels().end() || ch->second.state == PageChannel::State::Refused) {
    post_by_message(page, document.frame_id, document.uri, *command, *args_json, kept);
  } else if (ch->second.state == PageChannel::State::Asked) {
    ch->second.waiting.push_back(Waiting{.frame = document.frame_id,
                                         .uri = document.uri,
                                         .command = std::move(*command),
                                         .args = std::move(*args_json),
                                         .callback = kept});
  } else {
    send_call(ch->second, document.page_id, document.frame_id, document.uri, *command, *args_json,
              kept);
  }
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
  reset_frame(page, frame_id);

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

gboolean on_page_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (g_strcmp0(webkit_user_message_get_name(message), EVENTS_MESSAGE) != 0) return FALSE;
  read_answers(webkit_web_page_get_id(page));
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
  g_object_weak_ref(G_OBJECT(page), on_page_gone, page_key(webkit_web_page_get_id(page)));
  ask_for_channel(page);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_extension = extension;
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(on_window_object_cleared), nullptr);
}
