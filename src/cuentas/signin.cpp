// Browser sign-in with a Microsoft account: OAuth 2.0 authorization code with PKCE (S256), the
// redirect received on a loopback listener of our own, then the Xbox chain and the profile.
#include "cuentas/signin.h"

#include <chrono>
#include <cmath>
#include <exception>
#include <optional>
#include <vector>

#include "cuentas/profile_cache.h"
#include "cuentas/redirect_query.h"
#include "cuentas/services.h"
#include "cuentas/signin_text.h"
#include "cuentas/store.h"
#include "engine/engine_call.h"
#include "platform/browser.h"
#include "platform/crypto.h"
#include "platform/net.h"

namespace qvl {

std::atomic<bool> MS_BROWSER_CANCELLED{false};

namespace {

using namespace std::chrono_literals;

/// Longest wait for the browser's redirect, from just after the browser was started.
constexpr std::chrono::seconds SIGN_IN_TIME_LIMIT = 300s;
/// Pause after each pass over the listeners.
constexpr std::chrono::milliseconds SIGN_IN_POLL_PAUSE = 150ms;
/// Read time-out of an accepted browser connection.
constexpr std::chrono::seconds REDIRECT_READ_TIMEOUT = 5s;
/// The most read from one browser connection, in its one read.
constexpr size_t REDIRECT_READ_LIMIT = 8192;

constexpr std::string_view NOT_FOUND_REPLY = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
constexpr std::string_view SUCCESS_MESSAGE =
    "Ya puedes cerrar esta pestaña y volver a Quorvel Launcher.";
constexpr std::string_view CANCELLED_TEXT = "Se canceló el inicio de sesión.";
constexpr std::string_view TIMED_OUT_TEXT =
    "Se acabó el tiempo para iniciar sesión. Vuelve a intentarlo.";
constexpr std::string_view PROFILE_EXPIRED_TEXT = "No pude leer el perfil de Minecraft.";

/// The PKCE pair and the state of one sign-in; none of them is ever shown or logged.
struct SignInSecrets {
  std::string code_verifier;
  std::string code_challenge;
  std::string state;
};

SignInSecrets make_secrets() {
  SignInSecrets s;
  s.code_verifier = random_base64url(64);
  s.code_challenge = base64url_nopad(sha256(s.code_verifier));
  s.state = random_base64url(16);
  return s;
}

std::string authorize_address(const Settings& settings, const std::string& redirect_uri,
                              const SignInSecrets& secrets) {
  return settings.authorize_endpoint() + "?client_id=" + settings.client_id +
         "&response_type=code" + "&response_mode=query" + "&prompt=select_account" +
         "&code_challenge_method=S256" + "&redirect_uri=" + percent_encode(redirect_uri) +
         "&scope=" + percent_encode(OAUTH_SCOPE) + "&state=" + percent_encode(secrets.state) +
         "&code_challenge=" + percent_encode(secrets.code_challenge);
}

bool cancelled() {
  return MS_BROWSER_CANCELLED.load(std::memory_order_seq_cst);
}

/// Writes the page in one piece and closes the connection; a failed write goes unreported.
void send_loopback_page(net::TcpConnection& connection, bool success, std::string_view message) {
  std::string page = loopback_page(success, message);
  std::string reply =
      "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
      std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + page;
  (void)connection.write_all(reply);
  connection.close();
}

/// Tells the engine which account was signed in.
Result<Json> engine_select_account(std::string_view engine_port, const Json& args) {
  return engine_api_call(std::string(engine_port), "select_account", args);
}

/// How one browser connection ended the wait, if it did.
struct ConnectionOutcome {
  enum class Kind { WaitOn, Code, ProviderError };
  Kind kind = Kind::WaitOn;
  std::string value;
};

ConnectionOutcome handle_browser_connection(net::TcpConnection& connection,
                                            const std::string& state) {
  (void)connection.set_blocking();
  (void)connection.set_read_timeout(REDIRECT_READ_TIMEOUT);
  // One read only: a request is judged on what that read returned.
  auto bytes = connection.read_once(REDIRECT_READ_LIMIT);
  RedirectQuery query = parse_redirect_query(bytes ? utf8_lossy(*bytes) : std::string());

  auto code = query.find("code");
  auto got_state = query.find("state");
  const bool our_state = got_state != query.end() && got_state->second == state;
  if (code != query.end() && our_state) {
    send_loopback_page(connection, true, SUCCESS_MESSAGE);
    return {ConnectionOutcome::Kind::Code, code->second};
  }
  // Only the provider's answer to this sign-in may end it: any local program can reach the
  // listener, and an error without our state is just another stray request.
  auto error = query.find("error_description");
  if (error == query.end()) error = query.find("error");
  if (error != query.end() && our_state) {
    send_loopback_page(connection, false, error->second);
    return {ConnectionOutcome::Kind::ProviderError, error->second};
  }
  (void)connection.write_all(NOT_FOUND_REPLY);
  connection.close();
  return {};
}

/// Waits for the redirect that carries the code; the listeners close whichever way it ends.
Result<std::string> wait_for_code(Clock& clock, std::vector<net::TcpListener> listeners,
                                  const std::string& state) {
  const Clock::Instant start = clock.now();
  if (cancelled()) return fail(std::string(CANCELLED_TEXT));
  for (;;) {
    if (clock.now() - start > SIGN_IN_TIME_LIMIT) return fail(std::string(TIMED_OUT_TEXT));
    for (auto& listener : listeners) {
      auto connection = listener.try_accept();
      if (!connection) continue;
      ConnectionOutcome outcome = handle_browser_connection(*connection, state);
      if (outcome.kind == ConnectionOutcome::Kind::Code) return std::move(outcome.value);
      if (outcome.kind == ConnectionOutcome::Kind::ProviderError) {
        return fail("Microsoft: " + outcome.value);
      }
    }
    clock.sleep(SIGN_IN_POLL_PAUSE);
    if (cancelled()) return fail(std::string(CANCELLED_TEXT));
  }
}

/// The text before the first line feed, without a carriage return right before it.
std::string first_line(const std::string& text) {
  size_t lf = text.find('\n');
  if (lf == std::string::npos) return text;
  size_t end = lf > 0 && text[lf - 1] == '\r' ? lf - 1 : lf;
  return text.substr(0, end);
}

struct MicrosoftTokens {
  std::string access_token;
  std::string refresh_token;
};

Result<MicrosoftTokens> exchange_code(const AccountsEnv& env, const std::string& code,
                                      const std::string& redirect_uri,
                                      const std::string& code_verifier) {
  FormPairs pairs = {
      {"client_id", env.settings.client_id},
      {"grant_type", "authorization_code"},
      {"code", code},
      {"redirect_uri", redirect_uri},
      {"code_verifier", code_verifier},
      {"scope", std::string(OAUTH_SCOPE)},
  };
  auto reply = post_token_form(env, pairs);
  if (!reply) return fail(reply.error());
  const Json& access = json_member(reply->body, "access_token");
  const Json& refresh = json_member(reply->body, "refresh_token");
  if (access.is_string() && refresh.is_string()) {
    return MicrosoftTokens{access.get<std::string>(), refresh.get<std::string>()};
  }
  const Json& description = json_member(reply->body, "error_description");
  std::string reason =
      description.is_string() ? first_line(description.get<std::string>()) : "respuesta no válida";
  return fail("Microsoft rechazó el inicio de sesión: " + reason);
}

Result<Json> sign_in_with_code(const AccountsEnv& env, std::string_view engine_port,
                               const std::string& code, const std::string& redirect_uri,
                               const std::string& code_verifier) {
  auto tokens = exchange_code(env, code, redirect_uri, code_verifier);
  if (!tokens) return fail(tokens.error());

  auto login = xbox_minecraft_login(env, tokens->access_token);
  if (!login) return fail(login.error());

  ProfileFetch fetched = fetch_minecraft_profile(env, login->access_token);
  if (fetched.kind == ProfileFetch::Kind::Failed) return fail(fetched.error);
  if (fetched.kind == ProfileFetch::Kind::Expired) return fail(std::string(PROFILE_EXPIRED_TEXT));
  const Json name = json_member(fetched.profile, "name");
  const Json id = json_member(fetched.profile, "id");

  Json entry = Json::object();
  entry["client_id"] = env.settings.client_id;
  entry["mc_expires"] = token_expiry_json(env, login->expires_in);
  entry["mc_token"] = login->access_token;
  entry["refresh_token"] = tokens->refresh_token;
  entry["type"] = "microsoft";
  entry["username"] = name;
  entry["uuid"] = id;
  if (auto saved = upsert_account(entry); !saved) return fail(saved.error());

  // The engine keeps the selected account; its answer does not change ours.
  (void)engine_select_account(engine_port, Json::array({id}));

  Json answer = Json::object();
  answer["type"] = "microsoft";
  answer["username"] = name;
  answer["uuid"] = id;
  return answer;
}

}  // namespace

Result<Json> browser_sign_in(const AccountsEnv& env, std::string_view engine_port) {
  MS_BROWSER_CANCELLED.exchange(false, std::memory_order_seq_cst);

  auto v4 = net::TcpListener::listen_loopback_v4(0);
  if (!v4) return fail(v4.error());
  auto port = v4->local_port();
  if (!port) return fail(port.error());
  (void)v4->set_nonblocking();
  std::vector<net::TcpListener> listeners;
  listeners.push_back(std::move(*v4));
  // A browser may resolve "localhost" to ::1; without IPv6 the v4 listener serves alone.
  if (auto v6 = net::TcpListener::listen_loopback_v6(*port)) {
    (void)v6->set_nonblocking();
    listeners.push_back(std::move(*v6));
  }

  SignInSecrets secrets;
  try {
    secrets = make_secrets();
  } catch (const std::exception& e) {
    return fail(std::string("No se pudo preparar el inicio de sesión (") + e.what() + ").");
  }
  const std::string redirect_uri = "http://localhost:" + std::to_string(*port);

  // A browser that cannot be started leaves the wait to the cancel or the time limit.
  (void)open_in_browser(authorize_address(env.settings, redirect_uri, secrets));

  auto code = wait_for_code(*env.clock, std::move(listeners), secrets.state);
  if (!code) return fail(code.error());
  return sign_in_with_code(env, engine_port, *code, redirect_uri, secrets.code_verifier);
}

}  // namespace qvl
