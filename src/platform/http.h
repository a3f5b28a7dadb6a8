#pragma once
/// The HTTP/1.1 client: one new client per request, an overall time-out, certificate
/// verification always on, streamed bodies, and bodies of error statuses when asked for.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.h"

namespace qvl::http {

/// The most a body read as text may hold: 10 MiB.
inline constexpr size_t TEXT_BODY_LIMIT = 10'485'760;

struct Header {
  std::string name;
  std::string value;
};

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<Header> headers;
  std::optional<std::string> body;
  /// Limits the whole exchange: connecting, sending and reading the reply. Zero: no limit.
  std::chrono::milliseconds timeout{0};
  /// Extra certificate authority bundle; empty means the system's store.
  std::string ca_file;
  /// Largest chunk handed to a body sink at once.
  size_t buffer_size = 16 * 1024;
};

enum class StatusRule {
  /// A status of 400 or more fails with "<address>: status code <status>", the body unread.
  FailFrom400,
  /// Every status is a reply; its body is read like any other.
  AnyStatus,
};

struct Reply {
  int status = 0;
  std::vector<Header> headers;
  /// The first header of that name, compared without regard to case.
  std::optional<std::string> header(std::string_view name) const;
};

/// Receives the body as it arrives; a failure text stops the transfer and becomes its failure.
using BodySink = std::function<Done(std::string_view chunk)>;

/// How one exchange ended. `reply` is set once the status and headers arrived; `error` is set
/// when no reply came (transport failure, time-out, or a refused status) or when reading the body
/// failed afterwards (then `reply` is set too).
struct Exchange {
  std::optional<Reply> reply;
  std::optional<std::string> error;
};

/// Sees the status and headers once, just before the first body chunk goes to the sink.
using ReplyHook = std::function<void(const Reply& reply)>;

/// While one lives, the last request that its thread sent keeps its client (and connection)
/// until the next request or the end of the scope, so that the caller can pass the reply on
/// before paying for the close. Nothing is reused meanwhile.
class DeferredClose {
 public:
  DeferredClose();
  ~DeferredClose();
  DeferredClose(const DeferredClose&) = delete;
  DeferredClose& operator=(const DeferredClose&) = delete;

 private:
  bool outer_;
};

/// Sends one request with a client made for it alone.
Exchange send(const Request& request, StatusRule rule, const BodySink& sink,
              const ReplyHook& on_reply = {});

/// A reply whose body was read as text: at most 10 MiB, invalid UTF-8 replaced by U+FFFD.
struct TextReply {
  Reply reply;
  /// The body, or the failure text of reading it (a read error, a body over the limit).
  Result<std::string> body;
};

/// Sends one request and reads its body as text; fails only when no reply came.
Result<TextReply> send_text(const Request& request, StatusRule rule);

/// application/x-www-form-urlencoded: letters, digits and "*-._" stay, a space becomes "+",
/// every other byte "%XX" in upper case.
std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace qvl::http
