/*
 * Carries page calls from the web view's messages to the bridge, and carries their answers back.
 * receive parses each message: a hello resets the frame in the bridge, an invoke with an unsigned
 * id becomes a bridge call with a ChannelResponder, and anything else is dropped. The responder
 * sends one reply to the calling frame from any thread, running the send on the window thread.
 * When it is destroyed without having answered, it rejects the call.
 */
#include "platform/webview/win32/page_channel_win32.h"

#include <atomic>

#include "platform/webview/main_thread.h"

namespace qvl::webview::win32 {
namespace {

/// Answers one page call by posting the reply to the frame that made it.
class ChannelResponder : public Responder {
 public:
  ChannelResponder(std::weak_ptr<Win32Window> window, uint64_t frame, Json id, std::string command)
      : window_(std::move(window)),
        frame_(frame),
        id_(std::move(id)),
        command_(std::move(command)) {}
  ~ChannelResponder() override {
    // A responder dropped unanswered still settles the page's pending callback, with an error that
    // names the command.
    if (!answered_) answer(false, Json("el comando " + command_ + " no respondió"));
  }
  void resolve(const Json& value) override { answer(true, value); }
  void reject(const Json& value) override { answer(false, value); }

 private:
  void answer(bool ok, const Json& value) {
    // Whichever of resolve, reject or the destructor comes first sends the reply; the atomic
    // exchange makes every later one return.
    if (answered_.exchange(true)) return;
    std::string text = write_json_compact(
        Json{{"kind", "reply"}, {"id", id_}, {"ok", ok}, {"value", write_json_compact(value)}});
    auto send = [window = window_, frame = frame_, text = std::move(text)] {
      auto w = window.lock();
      // A page that is gone has no one to answer.
      if (w && w->alive() && w->content()) (void)w->content()->post(frame, text);
    };
    // On the window thread the reply goes out at once; from any other thread it is posted there.
    if (on_main_thread())
      send();
    else
      post_to_main(std::move(send));
  }

  std::atomic<bool> answered_{false};
  std::weak_ptr<Win32Window> window_;
  uint64_t frame_;
  Json id_;
  std::string command_;
};

}  // namespace

std::string page_channel_script() {
  // Replies with no pending callback are ignored. Event batches that arrive before onEvents is
  // called are queued and replayed in order when it is. A second run in the same document returns
  // early.
  return R"JS((function () {
  'use strict';
  const wv = window.chrome && window.chrome.webview;
  if (!wv || window.__quorvel_ipc) return;
  const pending = new Map();
  let next = 1;
  let receiver = null;
  const early = [];
  wv.addEventListener('message', (e) => {
    const m = e.data;
    if (!m || typeof m !== 'object') return;
    if (m.kind === 'reply') {
      const done = pending.get(m.id);
      if (!done) return;
      pending.delete(m.id);
      done(m.ok === true, m.value);
    } else if (m.kind === 'events') {
      if (receiver) receiver(m.batch); else early.push(m.batch);
    }
  });
  const ipc = Object.freeze({
    post(cmd, args, done) {
      const id = next++;
      if (typeof done === 'function') pending.set(id, done);
      wv.postMessage({ kind: 'invoke', id, cmd: String(cmd), args: String(args) });
    },
    onEvents(fn) {
      receiver = fn;
      while (early.length) fn(early.shift());
    },
  });
  Object.defineProperty(window, '__quorvel_ipc', { value: ipc });
  wv.postMessage({ kind: 'hello' });
})();)JS";
}

void PageChannel::receive(Win32Window& window, uint64_t frame, const std::string& document_url,
                          const std::string& json) {
  auto message = parse_json(json);
  if (!message || !message->is_object()) return;
  const Json& kind = json_member(*message, "kind");
  if (kind == "hello") {
    bridge_.frame_reset(window, frame);
    return;
  }
  if (kind != "invoke") return;
  const Json& id = json_member(*message, "id");
  const Json& cmd = json_member(*message, "cmd");
  const Json& args = json_member(*message, "args");
  // Without an unsigned id no reply could be matched, so the message is dropped silently; a call
  // with a non-string cmd or args is rejected under its id (with "?" as the command name when cmd
  // is not a string).
  if (!id.is_number_unsigned()) return;
  auto responder = std::make_shared<ChannelResponder>(
      window.weak_from_this(), frame, id, cmd.is_string() ? cmd.get<std::string>() : "?");
  if (!cmd.is_string() || !args.is_string()) {
    responder->reject(Json("llamada no válida"));
    return;
  }
  bridge_.handle_call(
      window, HostPageCall{frame, document_url, cmd.get<std::string>(), args.get<std::string>()},
      responder, app_);
}

}  // namespace qvl::webview::win32
