#pragma once
/// A loopback HTTPS fake of the web services the accounts code talks to: the Microsoft token
/// endpoint, Xbox Live user authentication, XSTS, the Minecraft login, the profile and its name
/// paths, and skin pictures. Replies are scripted per path; every request is recorded.
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "loopback_server.h"
#include "platform/json.h"
#include "platform/settings.h"

namespace qvl::test {

/// What the fake answers unless a test scripts otherwise: a chain that succeeds.
namespace fake {
inline constexpr std::string_view CLIENT_ID = "11111111-2222-3333-4444-555555555555";
inline constexpr std::string_view MS_ACCESS_TOKEN = "ms-access-token";
inline constexpr std::string_view MS_REFRESH_TOKEN = "ms-refresh-token-2";
inline constexpr std::string_view USER_TOKEN = "xbl-user-token";
inline constexpr std::string_view USER_HASH = "1234567890123456";
inline constexpr std::string_view XSTS_TOKEN = "xsts-token";
inline constexpr std::string_view MC_TOKEN = "mc-access-token";
inline constexpr int MC_EXPIRES_IN = 86400;
inline constexpr std::string_view PROFILE_ID = "0123456789abcdef0123456789abcdef";
inline constexpr std::string_view PROFILE_NAME = "Steve";

inline constexpr std::string_view TOKEN_PATH = "/consumers/oauth2/v2.0/token";
inline constexpr std::string_view USER_AUTH_PATH = "/user/authenticate";
inline constexpr std::string_view XSTS_PATH = "/xsts/authorize";
inline constexpr std::string_view LOGIN_PATH = "/authentication/login_with_xbox";
inline constexpr std::string_view PROFILE_PATH = "/minecraft/profile";
}  // namespace fake

/// One scripted answer.
struct FakeReply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";

  /// The value as compact JSON.
  static FakeReply json(int status, const Json& body);
  static FakeReply text(int status, std::string body, std::string content_type = "text/plain");
  /// Raw bytes, such as a skin picture.
  static FakeReply bytes(std::string body, std::string content_type = "image/png");
};

/// One request as the fake received it.
struct RecordedRequest {
  std::string method;
  /// The path, percent-decoded, without the query.
  std::string path;
  std::multimap<std::string, std::string> params;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  /// The first header of that name, compared without regard to case.
  std::optional<std::string> header(std::string_view name) const;
  /// The body read as application/x-www-form-urlencoded pairs, in order.
  std::vector<std::pair<std::string, std::string>> form() const;
  std::optional<std::string> form_value(std::string_view name) const;
  /// The body parsed as JSON; null when it is not JSON.
  Json json() const;
};

/// Reads an application/x-www-form-urlencoded text ("+" is a space, "%XX" a byte).
std::vector<std::pair<std::string, std::string>> parse_form(std::string_view text);

class FakeServices {
 public:
  enum class Certificate {
    /// Signed by the test authority that `settings().ca_file` names.
    Trusted,
    /// Signed by another authority: every client request fails its TLS check.
    Untrusted,
  };

  explicit FakeServices(Certificate certificate = Certificate::Trusted);
  ~FakeServices();
  FakeServices(const FakeServices&) = delete;
  FakeServices& operator=(const FakeServices&) = delete;

  /// Every service base points at this fake, with the test authority as the extra CA.
  Settings settings() const;
  /// "https://127.0.0.1:<port>" followed by `path`.
  std::string url(std::string_view path = "") const;
  int port() const;

  /// Queues one reply for `path`; queued replies go out first, in order.
  void push(std::string_view path, FakeReply reply);
  /// The reply for `path` once its queue is empty.
  void set_default(std::string_view path, FakeReply reply);
  /// Drops the queue and the default of `path` (it then answers 404 with an empty body).
  void clear(std::string_view path);

  /// The token endpoint refuses an authorization-code exchange whose "code_verifier" does not
  /// hash to `challenge` (base64url of its SHA-256, without padding): 400 "invalid_grant".
  void expect_pkce(std::string challenge);
  void clear_pkce();

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_to(std::string_view path) const;
  size_t count(std::string_view path) const;
  void clear_requests();
  /// Waits until `path` has received at least `n` requests; false if `limit` passed first.
  bool wait_for_requests(std::string_view path, size_t n,
                         std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

 private:
  struct Script {
    std::deque<FakeReply> queue;
    std::optional<FakeReply> fallback;
  };

  void handle(const httplib::Request& req, httplib::Response& res);
  FakeReply next_reply(const std::string& path);
  std::optional<FakeReply> pkce_refusal(const RecordedRequest& request) const;

  httplib::SSLServer server_;
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::map<std::string, Script, std::less<>> scripts_;
  std::vector<RecordedRequest> requests_;
  std::optional<std::string> pkce_challenge_;
  std::unique_ptr<Loopback<httplib::SSLServer>> loopback_;
};

}  // namespace qvl::test
