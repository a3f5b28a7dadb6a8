/// Page calls from the web-process extension to the shell, their answers, and the event
/// batches sent back to the pages.
#include <gio/gunixfdlist.h>
#include <glib-unix.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>

#include "platform/webview/app_gtk.h"
#include "platform/webview/bridge_channel.h"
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

/// The shell's end of one web page's socket. Read on the main loop; answers are written from
/// whichever thread has them, without waiting, and what the socket does not take at once is
/// written by the main loop when it can.
class PageChannel : public std::enable_shared_from_this<PageChannel> {
 public:
  PageChannel(GtkAppCore& app, std::weak_ptr<GtkWindowCore> window, int fd)
      : app_(app), window_(std::move(window)), fd_(fd) {}
  ~PageChannel() {
    if (fd_ >= 0) close(fd_);
  }

  void start() {
    read_source_ = g_unix_fd_add_full(
        G_PRIORITY_DEFAULT, fd_, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
        on_readable, new std::shared_ptr<PageChannel>(shared_from_this()), forget);
  }

  /// Any thread.
  void send(std::string frame) {
    std::lock_guard l(m_);
    if (fd_ < 0) return;
    bool waiting = !out_.empty();
    out_ += frame;
    if (waiting) return;  // the main loop writes it after what waits already
    if (!write_out()) return;
    if (!out_.empty() && !write_armed_) {
      write_armed_ = true;
      post_to_main([self = shared_from_this()] { self->arm_writer(); });
    }
  }

 private:
  static void forget(gpointer self) { delete static_cast<std::shared_ptr<PageChannel>*>(self); }

  /// With the lock held: writes what the socket takes now; false (and the channel dropped) when
  /// it failed.
  bool write_out() {
    while (!out_.empty()) {
      ssize_t n = ::send(fd_, out_.data(), out_.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) {
        out_.erase(0, static_cast<size_t>(n));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return true;
      } else {
        out_.clear();  // the page is gone; the read side sees it too and ends the channel
        return false;
      }
    }
    return true;
  }

  void arm_writer() {
    std::lock_guard l(m_);
    if (fd_ < 0 || out_.empty()) {
      write_armed_ = false;
      return;
    }
    g_unix_fd_add_full(G_PRIORITY_DEFAULT, fd_, G_IO_OUT, on_writable,
                       new std::shared_ptr<PageChannel>(shared_from_this()), forget);
  }

  static gboolean on_writable(gint, GIOCondition, gpointer data) {
    PageChannel& self = **static_cast<std::shared_ptr<PageChannel>*>(data);
    std::lock_guard l(self.m_);
    if (self.fd_ >= 0 && self.write_out() && !self.out_.empty()) return G_SOURCE_CONTINUE;
    self.write_armed_ = false;
    return G_SOURCE_REMOVE;
  }

  static gboolean on_readable(gint, GIOCondition, gpointer data) {
    auto self = *static_cast<std::shared_ptr<PageChannel>*>(data);
    if (self->read()) return G_SOURCE_CONTINUE;
    self->end();
    return G_SOURCE_REMOVE;
  }

  /// Reads and runs what the page sent; false when the channel is to end.
  bool read() {
    char buffer[64 * 1024];
    bool open = true;
    for (;;) {
      ssize_t n = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) {
        reader_.feed(buffer, static_cast<size_t>(n));
        // A short read took all there was: what comes later wakes the watch again, so the
        // usual call costs one read instead of a second one that finds nothing.
        if (static_cast<size_t>(n) < sizeof buffer) break;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      open = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
      break;
    }
    while (auto frame = reader_.next()) {
      if (!run(*frame)) return false;
    }
    return open && !reader_.broken();
  }

  /// One frame from the page; false when it is not one that the extension writes.
  bool run(std::string_view frame) {
    namespace wire = channel;
    auto window = window_.lock();
    if (!window || !window->alive()) return false;
    wire::Fields f(frame);
    auto kind = static_cast<wire::Kind>(f.u8());
    if (kind == wire::Kind::FrameReset) {
      uint64_t frame_id = f.u64();
      if (!f.done()) return false;
      app_.events().forget_frame(window->webview_id(), frame_id);
      return true;
    }
    if (kind != wire::Kind::Call) return false;
    uint64_t id = f.u64();
    uint64_t frame_id = f.u64();
    std::string_view uri = f.text(), command = f.text(), args = f.text();
    // The same texts that a WebKit message would carry: UTF-8 without a NUL.
    auto text = [](std::string_view t) {
      return t.find('\0') == std::string_view::npos && g_utf8_validate(t.data(), t.size(), nullptr);
    };
    if (!f.done() || !text(uri) || !text(command) || !text(args)) return false;
    app_.handle_call(*window, frame_id, std::string(uri), std::string(command), args,
                     std::make_shared<ChannelResponder>(shared_from_this(), id, command));
    return true;
  }

  void end() {
    std::lock_guard l(m_);
    read_source_ = 0;
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    out_.clear();
  }

  /// The answer of one call that came by the socket.
  class ChannelResponder : public Responder {
   public:
    ChannelResponder(std::shared_ptr<PageChannel> channel, uint64_t id, std::string_view command)
        : channel_(std::move(channel)), id_(id), command_(command) {}
    ~ChannelResponder() override {
      if (!answered_) answer(false, Json("el comando " + command_ + " no respondió"));
    }
    void resolve(const Json& value) override { answer(true, value); }
    void reject(const Json& value) override { answer(false, value); }

   private:
    void answer(bool ok, const Json& value) {
      if (answered_.exchange(true)) return;
      channel_->send(channel::reply_frame(id_, ok, write_json_compact(value)));
    }

    std::shared_ptr<PageChannel> channel_;
    uint64_t id_;
    std::string command_;
    std::atomic<bool> answered_{false};
  };

  GtkAppCore& app_;
  std::weak_ptr<GtkWindowCore> window_;
  std::mutex m_;
  int fd_;
  std::string out_;
  bool write_armed_ = false;
  guint read_source_ = 0;
  channel::FrameReader reader_;
};

}  // namespace

void GtkAppCore::open_channel(GtkWindowCore& window, WebKitUserMessage* message) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0) {
    // No socket: the page goes on with WebKit's messages.
    webkit_user_message_send_reply(message, webkit_user_message_new(CHANNEL_MESSAGE, nullptr));
    return;
  }
  GUnixFDList* list = g_unix_fd_list_new();
  bool handed = g_unix_fd_list_append(list, fds[1], nullptr) >= 0;
  close(fds[1]);
  if (!handed) {
    close(fds[0]);
    g_object_unref(list);
    webkit_user_message_send_reply(message, webkit_user_message_new(CHANNEL_MESSAGE, nullptr));
    return;
  }
  std::make_shared<PageChannel>(*this, window.weak_from_this(), fds[0])->start();
  webkit_user_message_send_reply(
      message, webkit_user_message_new_with_fd_list(CHANNEL_MESSAGE, nullptr, list));
  g_object_unref(list);
}

gboolean GtkWindowCore::on_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
  auto* self = static_cast<GtkWindowCore*>(data);
  const char* name = webkit_user_message_get_name(message);
  if (g_strcmp0(name, INVOKE_MESSAGE) == 0) {
    self->app_.handle_invoke(*self, message);
    return TRUE;
  }
  if (g_strcmp0(name, CHANNEL_MESSAGE) == 0) {
    self->app_.open_channel(*self, message);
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
  handle_call(window, frame, uri, command, args_text,
              std::make_shared<MessageResponder>(message, command));
}

void GtkAppCore::handle_call(GtkWindowCore& window, uint64_t frame, const std::string& uri,
                             std::string command, std::string_view args_text,
                             std::shared_ptr<Responder> responder) {
  // The address is the one the extension saw for the calling frame, never the page's word.
  bridge_.handle_call(window, HostPageCall{frame, uri, std::move(command), std::string(args_text)},
                      responder, [this](PageCall& call) {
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
