// Browser sign-in end to end: a fake browser (a script first on PATH) follows the sign-in address
// to the loopback listener, and loopback HTTPS fakes play the token endpoint, Xbox Live, XSTS,
// the Minecraft login and the profile. A tiny loopback engine records "select_account".
#include "cuentas/signin.h"
#include "manual_clock.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "accounts_store_env.h"
#include "cuentas/profile_cache.h"
#include "cuentas/signin_text.h"
#include "cuentas/store.h"
#include "fake_browser.h"
#include "fake_services.h"
#include "loopback_server.h"
#include "platform/crypto.h"
#include "platform/net.h"
#include "platform/testing/net_testing.h"

namespace qvl {
namespace {

using namespace std::chrono_literals;
using test::FakeBrowser;
using test::FakeReply;
using test::FakeServices;
namespace fake = test::fake;

// Tests of browser_sign_in against fakes for the browser, the Microsoft and Xbox services and the
// engine. Each test plans the browser's requests, may queue service replies, runs the sign-in,
// then checks the answer, the bytes each browser request got back, the service requests, the
// stored accounts and the bodies the engine received. TestClock supplies the clock; some timing
// tests use ManualClock or a paced TestClock whose pause hook acts mid-wait. SetUp resets the two
// pieces of process-wide state: the profile cache and the MS_BROWSER_CANCELLED flag.
constexpr std::string_view NOT_FOUND = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
// The exact texts the sign-in must return or show; tests compare them byte for byte, so any change
// to the user-facing wording has to be made here as well.
constexpr std::string_view SUCCESS_MESSAGE =
    "Ya puedes cerrar esta pestaña y volver a Quorvel Launcher.";
constexpr std::string_view CANCELLED = "Se canceló el inicio de sesión.";
constexpr std::string_view TIMED_OUT =
    "Se acabó el tiempo para iniciar sesión. Vuelve a intentarlo.";

/// The whole reply a browser gets for a page.
std::string page_reply(bool success, std::string_view message) {
  // Building the expected reply from loopback_page lets tests compare the whole response, headers
  // included. Content-Length counts bytes, so the "ñ" of the success text adds two.
  std::string page = loopback_page(success, message);
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
         std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + page;
}

/// A clock whose monotonic time moves only by the sign-in's pauses, each of which also lets a
/// little real time pass so that the fake browser, another process, gets its turn. The wall
/// clock stays where the test put it. A hook sees the total paused time after every pause.
class TestClock : public Clock {
 public:
  // The default 10 ms of real sleep per pause gives the fake browser process time to act; 0ms
  // makes each pause instant, for tests that drive the wait from the hook alone.
  explicit TestClock(std::chrono::milliseconds real_pause = 10ms) : real_pause_(real_pause) {}
  Instant now() override {
    std::lock_guard l(m_);
    return now_;
  }
  double unix_seconds() override {
    std::lock_guard l(m_);
    return unix_;
  }
  // Real time passes before the clock moves, so whatever the other process did during that sleep
  // is waiting when the sign-in next looks at the listener.
  void sleep(std::chrono::nanoseconds d) override {
    if (real_pause_ > 0ms) std::this_thread::sleep_for(real_pause_);
    // The hook and the running total are copied under the lock and the hook runs after it is
    // released, so a hook may call back into this clock without deadlocking.
    std::function<void(std::chrono::nanoseconds)> hook;
    std::chrono::nanoseconds paused;
    {
      std::lock_guard l(m_);
      now_ += d;
      // paused_ is the sum of every pause since construction; the hook receives this sum, so a
      // hook can act at one exact total such as 300 s.
      paused = paused_ += d;
      hook = hook_;
    }
    if (hook) hook(paused);
  }
  void set_unix_seconds(double s) {
    std::lock_guard l(m_);
    unix_ = s;
  }
  void on_sleep(std::function<void(std::chrono::nanoseconds)> hook) {
    std::lock_guard l(m_);
    hook_ = std::move(hook);
  }

 private:
  std::mutex m_;
  std::chrono::milliseconds real_pause_;
  Instant now_{};
  std::chrono::nanoseconds paused_{0};
  // Starts at 1,700,000,000 seconds so expiry arithmetic has a fixed base unless a test sets
  // another value.
  double unix_ = 1'700'000'000.0;
  std::function<void(std::chrono::nanoseconds)> hook_;
};

/// The engine's HTTP API, as far as the sign-in uses it.
class RecordingEngine {
 public:
  // The handler runs on the server's threads while the test reads bodies_ from its own, hence the
  // mutex on both sides.
  RecordingEngine() {
    server_.Post("/api/select_account",
                 [this](const httplib::Request& req, httplib::Response& res) {
                   {
                     std::lock_guard l(m_);
                     bodies_.push_back(req.body);
                   }
                   // Every select_account call is answered with {"result":true}; the tests only
                   // check what the sign-in sent.
                   res.set_content(R"({"result":true})", "application/json");
                 });
    // The route is registered before the server is handed to loopback_.
    loopback_.emplace(server_);
  }
  std::string port() const { return std::to_string(loopback_->port()); }
  std::vector<std::string> select_account_bodies() const {
    std::lock_guard l(m_);
    return bodies_;
  }

 private:
  httplib::Server server_;
  // Mutable so that the const select_account_bodies can lock it.
  mutable std::mutex m_;
  std::vector<std::string> bodies_;
  std::optional<test::Loopback<>> loopback_;
};

/// The failure text, or "" for a success.
std::string error_of(const Result<Json>& result) {
  // Turning a success into "" lets a test check outcome and text in one EXPECT_EQ, which prints
  // the unexpected error when it fails.
  return result ? std::string() : result.error();
}

bool ipv6_loopback_available() {
  // Tries to listen on ::1 port 0 and drops the listener at once; only whether that succeeded is
  // kept.
  return net::TcpListener::listen_loopback_v6(0).has_value();
}

class BrowserSignIn : public testing::Test {
 protected:
  void SetUp() override {
    empty_profile_cache();
    // A cancel test sets this process-wide flag to true; without the reset every later sign-in
    // would stop at once as cancelled.
    MS_BROWSER_CANCELLED.store(false);
  }

  // The settings point every endpoint at the fake services, and the clock is the fixture's
  // TestClock.
  AccountsEnv env() { return AccountsEnv{services.settings(), &clock}; }
  Result<Json> sign_in() { return browser_sign_in(env(), engine.port()); }

  /// The one finished run of the fake browser.
  FakeBrowser::Run browser_run() {
    // If the browser never finished, an empty Run is returned after the failed checks, so later
    // assertions on its size fail instead of indexing an empty vector.
    EXPECT_TRUE(browser.wait_finished(1));
    auto runs = browser.finished();
    EXPECT_EQ(runs.size(), 1u);
    return runs.empty() ? FakeBrowser::Run{} : runs[0];
  }

  // Reads the store afresh on each call, so it reflects what the sign-in has written by then.
  Json stored_accounts() { return load_accounts_document()["accounts"]; }

  /// A plan whose redirect carries the sign-in's own state.
  static Json redirect_plan(const std::string& code = "the-code") {
    // "{state}" is filled in by the fake browser from the address it was opened with, so the
    // redirect matches only this sign-in.
    return Json::array({{{"query", "code=" + code + "&state={state}"}}});
  }

  FakeBrowser browser;
  FakeServices services;
  test::AccountsDataDir data;
  RecordingEngine engine;
  TestClock clock;
};

TEST_F(BrowserSignIn, StoresTheAccountTellsTheEngineAndAnswersThePublicIdentity) {
  // A real browser asks for the page icon first; that must not end the wait.
  browser.set_plan(Json::array(
      {{{"path", "/favicon.ico"}}, {{"query", "code=M.C5_BAY.2.U+x%2By&state={state}"}}}));
  // The Minecraft login reply is given an expiry of 3600 seconds so the stored mc_expires can be
  // checked exactly.
  services.push(fake::LOGIN_PATH,
                FakeReply::json(200, {{"access_token", "mc-1"}, {"expires_in", 3600}}));
  clock.set_unix_seconds(1'700'000'000.0);

  auto answer = sign_in();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(write_json_compact(*answer), R"({"type":"microsoft","username":")" +
                                             std::string(fake::PROFILE_NAME) + R"(","uuid":")" +
                                             std::string(fake::PROFILE_ID) + R"("})");

  // mc_expires is 1,700,000,000 + 3,600 − 300 = 1,700,003,300: the stored expiry lies 300 seconds
  // before the one the login reply gave.
  Json expected_entry = {{"client_id", fake::CLIENT_ID}, {"mc_expires", 1'700'003'300.0},
                         {"mc_token", "mc-1"},           {"refresh_token", fake::MS_REFRESH_TOKEN},
                         {"type", "microsoft"},          {"username", fake::PROFILE_NAME},
                         {"uuid", fake::PROFILE_ID}};
  ASSERT_EQ(stored_accounts().size(), 1u);
  EXPECT_EQ(stored_accounts()[0], expected_entry);
  // The expiry must be kept as a floating-point number even when its value is whole.
  EXPECT_TRUE(stored_accounts()[0]["mc_expires"].is_number_float());
  // The engine gets a JSON array holding just the profile id.
  EXPECT_EQ(engine.select_account_bodies(),
            std::vector<std::string>{"[\"" + std::string(fake::PROFILE_ID) + "\"]"});

  // The authorize address: nine parameters in order, the PKCE challenge of the verifier that
  // only the token request carries.
  auto run = browser_run();
  ASSERT_EQ(run.args.size(), 1u);
  const std::string address = run.args[0];
  const std::string state = test::query_parameter(address, "state");
  const std::string challenge = test::query_parameter(address, "code_challenge");
  const std::string redirect_uri = test::query_parameter(address, "redirect_uri");
  // Lengths only; the values differ per run. The challenge's 43 characters are the unpadded
  // base64url form of a 32-byte SHA-256 digest, which the check below confirms.
  EXPECT_EQ(state.size(), 22u);
  EXPECT_EQ(challenge.size(), 43u);
  ASSERT_TRUE(redirect_uri.starts_with("http://localhost:")) << redirect_uri;
  const std::string port = redirect_uri.substr(std::string("http://localhost:").size());
  // The redirect URI is percent-encoded in the address and the scope's space is %20, while the
  // token form below carries both decoded.
  EXPECT_EQ(address, services.settings().authorize_endpoint() +
                         "?client_id=" + std::string(fake::CLIENT_ID) +
                         "&response_type=code&response_mode=query&prompt=select_account"
                         "&code_challenge_method=S256&redirect_uri=http%3A%2F%2Flocalhost%3A" +
                         port + "&scope=XboxLive.signin%20offline_access&state=" + state +
                         "&code_challenge=" + challenge);

  auto token_requests = services.requests_to(fake::TOKEN_PATH);
  ASSERT_EQ(token_requests.size(), 1u);
  auto form = token_requests[0].form();
  // Exactly six fields in this order: the form is compared as an ordered list, so reordering the
  // request breaks the test.
  ASSERT_EQ(form.size(), 6u);
  const std::string verifier = token_requests[0].form_value("code_verifier").value_or("");
  EXPECT_EQ(verifier.size(), 86u);
  EXPECT_EQ(base64url_nopad(sha256(verifier)), challenge);
  EXPECT_EQ(form, (std::vector<std::pair<std::string, std::string>>{
                      {"client_id", std::string(fake::CLIENT_ID)},
                      {"grant_type", "authorization_code"},
                      {"code", "M.C5_BAY.2.U x+y"},
                      {"redirect_uri", redirect_uri},
                      {"code_verifier", verifier},
                      {"scope", "XboxLive.signin offline_access"}}));
  // The verifier travels only in the token request, never in the browser address.
  EXPECT_EQ(address.find(verifier), std::string::npos);

  ASSERT_EQ(run.replies.size(), 2u);
  // The favicon request gets a 404 and does not end the wait; only the redirect gets the success
  // page.
  EXPECT_EQ(run.replies[0].response, NOT_FOUND);
  EXPECT_EQ(run.replies[1].response, page_reply(true, SUCCESS_MESSAGE));

  // The listener is gone once the wait is over.
  EXPECT_FALSE(net::connect_loopback("127.0.0.1", static_cast<uint16_t>(std::stoi(port))));
}

TEST_F(BrowserSignIn, AProfileWithoutIdOrNameIsStoredWithNullsAndTheEngineGetsNull) {
  browser.set_plan(redirect_plan());
  // A profile reply with neither id nor name still leads to a stored account, with null in both.
  services.push(fake::PROFILE_PATH, FakeReply::json(200, {{"skins", Json::array()}}));
  auto answer = sign_in();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(write_json_compact(*answer), R"({"type":"microsoft","username":null,"uuid":null})");
  ASSERT_EQ(stored_accounts().size(), 1u);
  EXPECT_TRUE(stored_accounts()[0]["uuid"].is_null());
  EXPECT_TRUE(stored_accounts()[0]["username"].is_null());
  EXPECT_EQ(engine.select_account_bodies(), std::vector<std::string>{"[null]"});
}

TEST_F(BrowserSignIn, ProfileMembersAreCopiedWhateverTheirKind) {
  browser.set_plan(redirect_plan());
  // The id and name are copied as they are, a number and an object here, with no check of their
  // JSON type.
  services.push(fake::PROFILE_PATH, FakeReply::json(200, {{"id", 42}, {"name", {{"a", 1}}}}));
  auto answer = sign_in();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(write_json_compact(*answer), R"({"type":"microsoft","username":{"a":1},"uuid":42})");
  EXPECT_EQ(engine.select_account_bodies(), std::vector<std::string>{"[42]"});
}

// Each of the first nine requests lacks a usable answer: a wrong, missing, suffixed or
// later-overridden state, no code, a different path without a query, or bytes that are not an HTTP
// request line, down to none at all.
TEST_F(BrowserSignIn, RequestsWithoutAUsableAnswerGet404AndTheWaitGoesOn) {
  browser.set_plan(Json::array({
      {{"path", "/favicon.ico"}},
      {{"query", "code=stolen&state=not-ours"}},
      {{"query", "code=no-state"}},
      {{"query", "state={state}"}},
      {{"path", "/callback"}},
      {{"raw", "x"}, {"half_close", true}},
      {{"raw", ""}, {"half_close", true}},
      {{"query", "state={state}&code=c&state=later-one"}},
      {{"query", "code=c&state={state}x"}},
      {{"query", "code=real&state={state}"}},
  }));
  auto answer = sign_in();
  ASSERT_TRUE(answer) << answer.error();
  auto run = browser_run();
  ASSERT_EQ(run.replies.size(), 10u);
  for (size_t i = 0; i + 1 < run.replies.size(); ++i) {
    EXPECT_EQ(run.replies[i].response, NOT_FOUND) << "request " << i;
  }
  EXPECT_EQ(run.replies.back().response, page_reply(true, SUCCESS_MESSAGE));
  // Only the code of the one accepted request reaches the token endpoint.
  EXPECT_EQ(services.requests_to(fake::TOKEN_PATH).at(0).form_value("code"), "real");
}

TEST_F(BrowserSignIn, ARepeatedStateCountsByItsLastOccurrence) {
  // "first" is ignored because a later state follows; the last occurrence decides.
  browser.set_plan(Json::array({{{"query", "state=first&code=c&state={state}"}}}));
  auto answer = sign_in();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(browser_run().replies.at(0).response, page_reply(true, SUCCESS_MESSAGE));
}

struct ProviderErrorCase {
  const char* name;
  std::string query;
  /// The decoded value: plain in the failure text, escaped in the page.
  std::string value;
};

// Lets gtest print a case by its name instead of dumping its bytes.
void PrintTo(const ProviderErrorCase& c, std::ostream* os) {
  *os << c.name;
}

class BrowserSignInProviderError : public BrowserSignIn,
                                   public testing::WithParamInterface<ProviderErrorCase> {};

TEST_P(BrowserSignInProviderError, EndsWithTheFailurePageAndTheValue) {
  browser.set_plan(Json::array({{{"query", GetParam().query}}}));
  auto answer = sign_in();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Microsoft: " + GetParam().value);
  EXPECT_EQ(browser_run().replies.at(0).response, page_reply(false, GetParam().value));
  // A provider error ends the sign-in before any token request, save or engine call.
  EXPECT_EQ(services.count(fake::TOKEN_PATH), 0u);
  EXPECT_TRUE(stored_accounts().empty());
  EXPECT_TRUE(engine.select_account_bodies().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BrowserSignInProviderError,
    testing::Values(
        ProviderErrorCase{"DescriptionWinsOverError",
                          "error=access_denied&error_description=The+user+said+no&state={state}",
                          "The user said no"},
        ProviderErrorCase{"EscapedInThePagePlainInTheText",
                          "state={state}&error_description=%3Cscript%3E+%26+%22q%22+%27s%27",
                          "<script> & \"q\" 's'"},
        ProviderErrorCase{"PlusAndEncodedPlus", "error_description=a+b%2Bc&state={state}", "a b+c"},
        ProviderErrorCase{"PercentWithOneByteLeft", "error=late%4&state={state}", "late%4"},
        ProviderErrorCase{"PlusSignedHexDigit", "error=x%+Fy&state={state}", "x\x0Fy"},
        ProviderErrorCase{"EmptyError", "state={state}&error=", ""},
        ProviderErrorCase{"RepeatedStateLastIsOurs",
                          "state=other&error=access_denied&state={state}", "access_denied"}),
    [](const testing::TestParamInfo<ProviderErrorCase>& info) {
      // Test names come from the name field, so each must be unique and a valid gtest name.
      return std::string(info.param.name);
    });

TEST_F(BrowserSignIn, AnErrorWithoutTheSignInsOwnStateGets404AndTheWaitGoesOn) {
  // Anything on this machine can reach the listener; only the provider's answer to this sign-in,
  // which carries its state, may end it.
  const std::vector<std::string> strays = {
      "error=access_denied",
      "error_description=Cancelado",
      "error=access_denied&error_description=Cancelado&state=",
      "error=access_denied&state=another",
      "code=c&state=another&error=access_denied",
      "error=access_denied&state={state}x",
      "error=access_denied&state=x{state}",
      "error=access_denied&State={state}",
      "state={state}&error=access_denied&state=later-one",
  };
  Json plan = Json::array();
  for (const auto& query : strays) plan.push_back({{"query", query}});
  plan.push_back({{"query",
                   "error=access_denied&error_description=El+usuario+dijo+no"
                   "&state={state}"}});
  browser.set_plan(plan);

  auto answer = sign_in();
  EXPECT_EQ(error_of(answer), "Microsoft: El usuario dijo no");
  auto run = browser_run();
  ASSERT_EQ(run.replies.size(), strays.size() + 1);
  for (size_t i = 0; i < strays.size(); ++i) {
    EXPECT_EQ(run.replies[i].response, NOT_FOUND) << strays[i];
  }
  EXPECT_EQ(run.replies.back().response, page_reply(false, "El usuario dijo no"));
  // Even the accepted error never leads to a token request.
  EXPECT_EQ(services.count(fake::TOKEN_PATH), 0u);
}

// Errors that lack this sign-in's state are answered with 404 and dropped, so the real redirect
// that follows still completes the sign-in.
TEST_F(BrowserSignIn, AStrayErrorDoesNotKeepTheRedirectFromSigningIn) {
  browser.set_plan(Json::array({{{"query", "error=access_denied"}},
                                {{"query", "error=access_denied&state=another"}},
                                {{"query", "code=the-code&state={state}"}}}));
  auto answer = sign_in();
  ASSERT_TRUE(answer) << answer.error();
  auto run = browser_run();
  ASSERT_EQ(run.replies.size(), 3u);
  EXPECT_EQ(run.replies[0].response, NOT_FOUND);
  EXPECT_EQ(run.replies[1].response, NOT_FOUND);
  EXPECT_EQ(run.replies[2].response, page_reply(true, SUCCESS_MESSAGE));
  EXPECT_EQ(stored_accounts().size(), 1u);
}

TEST_F(BrowserSignIn, TheRedirectMayArriveOnTheIpv6Loopback) {
  // Machines without ::1 skip rather than fail, since the listener cannot be reached there.
  if (!ipv6_loopback_available()) GTEST_SKIP() << "no IPv6 loopback on this machine";
  browser.set_plan(Json::array({{{"host", "::1"}, {"path", "/favicon.ico"}},
                                {{"host", "::1"}, {"query", "code=c&state={state}"}}}));
  auto answer = sign_in();
  ASSERT_TRUE(answer) << answer.error();
  auto run = browser_run();
  ASSERT_EQ(run.replies.size(), 2u);
  EXPECT_EQ(run.replies[0].response, NOT_FOUND);
  EXPECT_EQ(run.replies[1].response, page_reply(true, SUCCESS_MESSAGE));
}

TEST_F(BrowserSignIn, ALongRequestIsJudgedOnItsFirstRead) {
  // The state of the first request lies beyond what one read takes; the second request's
  // redirect comes first and its padding after.
  browser.set_plan(Json::array({{{"query", "pad={pad:9000}&code=c&state={state}"}},
                                {{"query", "code=c&state={state}&pad={pad:9000}"}}}));
  auto answer = sign_in();
  ASSERT_TRUE(answer) << answer.error();
  auto run = browser_run();
  ASSERT_EQ(run.replies.size(), 2u);
  // Closing with unread bytes may reset the connection before the browser reads the answer.
  if (!run.replies[0].error) {
    EXPECT_EQ(run.replies[0].response, NOT_FOUND);
  }
  // The second request's padding is also left unread, so the reply may arrive cut short; only a
  // prefix of the success page is required.
  EXPECT_TRUE(page_reply(true, SUCCESS_MESSAGE).starts_with(run.replies[1].response));
  EXPECT_EQ(services.count(fake::TOKEN_PATH), 1u);
}

TEST_F(BrowserSignIn, ACancelFromAnotherThreadEndsTheWait) {
  std::optional<Result<Json>> answer;
  std::thread signing([&] { answer = sign_in(); });
  // Waiting until the browser has started ensures the sign-in is already inside its wait when the
  // flag is raised.
  ASSERT_TRUE(browser.wait_started(1));
  MS_BROWSER_CANCELLED.exchange(true);
  signing.join();
  ASSERT_TRUE(answer.has_value());
  ASSERT_FALSE(*answer);
  EXPECT_EQ(answer->error(), CANCELLED);
  // No plan was set, so no redirect arrives and no service is ever called.
  EXPECT_EQ(services.requests().size(), 0u);
}

TEST_F(BrowserSignIn, OneCancelStopsTwoWaitingSignIns) {
  std::optional<Result<Json>> first, second;
  std::thread a([&] { first = sign_in(); });
  std::thread b([&] { second = sign_in(); });
  ASSERT_TRUE(browser.wait_started(2));
  // One flag ends both waits; neither run clears it for the other.
  MS_BROWSER_CANCELLED.exchange(true);
  a.join();
  b.join();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(error_of(*first), CANCELLED);
  EXPECT_EQ(error_of(*second), CANCELLED);
}

TEST_F(BrowserSignIn, TwoSignInsAtOnceEachKeepTheirOwnPortStateAndVerifier) {
  browser.set_plan(redirect_plan());
  std::optional<Result<Json>> first, second;
  std::thread a([&] { first = sign_in(); });
  std::thread b([&] { second = sign_in(); });
  a.join();
  b.join();
  ASSERT_TRUE(first && *first) << (first ? error_of(*first) : "");
  ASSERT_TRUE(second && *second) << (second ? error_of(*second) : "");

  auto addresses = browser.addresses();
  ASSERT_EQ(addresses.size(), 2u);
  // Each sign-in has its own listener port and its own state.
  EXPECT_NE(test::query_parameter(addresses[0], "redirect_uri"),
            test::query_parameter(addresses[1], "redirect_uri"));
  EXPECT_NE(test::query_parameter(addresses[0], "state"),
            test::query_parameter(addresses[1], "state"));
  std::set<std::string> challenges, hashed;
  for (const auto& a : addresses) challenges.insert(test::query_parameter(a, "code_challenge"));
  for (const auto& r : services.requests_to(fake::TOKEN_PATH)) {
    hashed.insert(base64url_nopad(sha256(r.form_value("code_verifier").value_or(""))));
  }
  EXPECT_EQ(challenges.size(), 2u);
  // The set of hashed verifiers equals the set of challenges, so each token request used the
  // verifier belonging to one address and both addresses were used.
  EXPECT_EQ(hashed, challenges);
  // One player signed in twice is one stored account.
  EXPECT_EQ(stored_accounts().size(), 1u);
  EXPECT_EQ(engine.select_account_bodies().size(), 2u);
}

TEST_F(BrowserSignIn, WithoutARedirectThe300SecondsRunOut) {
  ManualClock manual;
  // No plan is set, so nothing reaches the listener and the sign-in returns the time-out text.
  auto answer = browser_sign_in(AccountsEnv{services.settings(), &manual}, engine.port());
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), TIMED_OUT);
}

TEST_F(BrowserSignIn, ABrowserThatCannotBeStartedLeavesTheWaitToTheTimeLimit) {
  test::TempDir nothing;
  // With PATH naming an empty folder the fake browser script cannot be found; the sign-in still
  // waits for a redirect and ends only at the time limit.
  test::ScopedEnv path("PATH", nothing.path().string());
  ManualClock manual;
  auto answer = browser_sign_in(AccountsEnv{services.settings(), &manual}, engine.port());
  EXPECT_EQ(error_of(answer), TIMED_OUT);
}

/// Sends a provider error to the listener from inside the sign-in's own pause, once the paused
/// time reaches `at`, so that the next pass finds it waiting.
void send_error_when_paused(TestClock& clock, FakeBrowser& browser, std::chrono::nanoseconds at,
                            std::optional<net::TcpConnection>& connection) {
  // The hook fires only when the summed pauses equal `at` exactly; `at` is copied, while browser
  // and connection are captured by reference and must outlive the sign-in.
  clock.on_sleep([&, at](std::chrono::nanoseconds paused) {
    if (paused != at) return;
    ASSERT_TRUE(browser.wait_started(1));
    const std::string address = browser.addresses().at(0);
    std::string uri = test::query_parameter(address, "redirect_uri");
    auto port = static_cast<uint16_t>(std::stoi(uri.substr(uri.rfind(':') + 1)));
    auto c = net::connect_loopback("127.0.0.1", port);
    ASSERT_TRUE(c) << c.error();
    ASSERT_TRUE(c->write_all("GET /?error=late&state=" + test::query_parameter(address, "state") +
                             " HTTP/1.1\r\n\r\n"));
    // Keeping the connection in the caller's optional holds it open until the listener reads the
    // request.
    connection = std::move(*c);
  });
}

TEST_F(BrowserSignIn, ExactlyThreeHundredSecondsStillTakeTheRedirect) {
  TestClock paced(0ms);
  std::optional<net::TcpConnection> connection;
  // The error is sent at exactly 300 s of pauses, and the sign-in still answers "Microsoft: late",
  // so the limit includes 300 s.
  send_error_when_paused(paced, browser, 300s, connection);
  auto answer = browser_sign_in(AccountsEnv{services.settings(), &paced}, engine.port());
  EXPECT_EQ(error_of(answer), "Microsoft: late");
}

TEST_F(BrowserSignIn, PastThreeHundredSecondsAWaitingRedirectIsNotTaken) {
  TestClock paced(0ms);
  std::optional<net::TcpConnection> connection;
  // Sent once the pauses have reached 300.15 s, the waiting error is not read and the sign-in
  // times out instead.
  send_error_when_paused(paced, browser, 300s + 150ms, connection);
  auto answer = browser_sign_in(AccountsEnv{services.settings(), &paced}, engine.port());
  EXPECT_EQ(error_of(answer), TIMED_OUT);
}

struct TokenReplyCase {
  const char* name;
  FakeReply reply;
  std::string reason;
};

void PrintTo(const TokenReplyCase& c, std::ostream* os) {
  *os << c.name;
}

class BrowserSignInTokenReply : public BrowserSignIn,
                                public testing::WithParamInterface<TokenReplyCase> {};

TEST_P(BrowserSignInTokenReply, IsRefusedWithTheFirstLineOrANoValidAnswer) {
  browser.set_plan(redirect_plan());
  services.push(fake::TOKEN_PATH, GetParam().reply);
  auto answer = sign_in();
  ASSERT_FALSE(answer);
  // Each refusal is prefixed with the same text; the reason is either the first line of
  // error_description or "respuesta no válida".
  EXPECT_EQ(answer.error(), "Microsoft rechazó el inicio de sesión: " + GetParam().reason);
  // The browser was told of success before the exchange.
  EXPECT_EQ(browser_run().replies.at(0).response, page_reply(true, SUCCESS_MESSAGE));
  // A refused token exchange stops the chain before Xbox Live is called.
  EXPECT_EQ(services.count(fake::USER_AUTH_PATH), 0u);
  EXPECT_TRUE(stored_accounts().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BrowserSignInTokenReply,
    testing::Values(
        TokenReplyCase{"NoRefreshToken", FakeReply::json(200, {{"access_token", "a"}}),
                       "respuesta no válida"},
        TokenReplyCase{"RefreshTokenNotText",
                       FakeReply::json(200, {{"access_token", "a"}, {"refresh_token", 5}}),
                       "respuesta no válida"},
        TokenReplyCase{"MultiLineDescription",
                       FakeReply::json(400, {{"error", "invalid_grant"},
                                             {"error_description",
                                              "AADSTS70008: expired.\r\nTrace ID: 1\nmore"}}),
                       "AADSTS70008: expired."},
        TokenReplyCase{"CarriageReturnWithoutLineFeedStays",
                       FakeReply::json(400, {{"error_description", "only line\r"}}), "only line\r"},
        TokenReplyCase{"DescriptionStartingWithALineFeed",
                       FakeReply::json(400, {{"error_description", "\nsecond"}}), ""},
        TokenReplyCase{"DescriptionNotText",
                       FakeReply::json(400, {{"error", "x"}, {"error_description", 7}}),
                       "respuesta no válida"},
        TokenReplyCase{"DescriptionWinsEvenWithTokens",
                       FakeReply::json(200, {{"access_token", 1},
                                             {"refresh_token", "r"},
                                             {"error_description", "no"}}),
                       "no"},
        TokenReplyCase{"HtmlPage", FakeReply::text(502, "<html>bad gateway</html>", "text/html"),
                       "respuesta no válida"}),
    [](const testing::TestParamInfo<TokenReplyCase>& info) {
      return std::string(info.param.name);
    });

TEST_F(BrowserSignIn, AnUnreachableTokenEndpointGivesTheConnectionFailure) {
  browser.set_plan(redirect_plan());
  Settings settings = services.settings();
  {
    // The listener is closed when this block ends, so the token endpoint points at a loopback port
    // where connections are expected to fail.
    auto closed = net::TcpListener::listen_loopback_v4(0);
    ASSERT_TRUE(closed);
    settings.microsoft_login_base = "https://127.0.0.1:" + std::to_string(*closed->local_port());
  }
  auto answer = browser_sign_in(AccountsEnv{settings, &clock}, engine.port());
  ASSERT_FALSE(answer);
  // Only the start of the text is fixed; the part in parentheses carries the system's connection
  // error.
  EXPECT_TRUE(answer.error().starts_with("sin conexión (")) << answer.error();
  EXPECT_TRUE(stored_accounts().empty());
}

TEST_F(BrowserSignIn, FailuresOfTheXboxChainAndTheProfilePassThrough) {
  struct Case {
    std::string path;
    FakeReply reply;
    std::string error;
  } cases[] = {
      {std::string(fake::USER_AUTH_PATH), FakeReply::json(401, Json::object()),
       "Xbox Live rechazó la cuenta. ¿Tiene perfil de Xbox creado?"},
      {std::string(fake::PROFILE_PATH), FakeReply::json(401, Json::object()),
       "No pude leer el perfil de Minecraft."},
      {std::string(fake::PROFILE_PATH), FakeReply::json(404, Json::object()),
       "Esta cuenta no tiene Minecraft Java comprado."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + std::to_string(c.reply.status));
    FakeBrowser one_browser;
    one_browser.set_plan(redirect_plan());
    // Emptied before each case, as SetUp does only once for the whole test.
    empty_profile_cache();
    // One failing reply is queued per case; the answer must carry that step's own text.
    services.push(c.path, c.reply);
    auto answer = sign_in();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.error);
    EXPECT_TRUE(stored_accounts().empty());
    // No failure in the chain reaches the store or the engine.
    EXPECT_TRUE(engine.select_account_bodies().empty());
  }
}

TEST_F(BrowserSignIn, ASaveFailureGivesTheStoreText) {
  browser.set_plan(redirect_plan());
  // The data folder lies under a regular file, so nothing can be written there.
  test::write_file(data.folder() / "blocker", "");
  // Any folder under "blocker" would need a regular file to act as a directory, so creating the
  // data folder fails.
  test::ScopedEnv data_folder("QUORVEL_DATA", (data.folder() / "blocker" / "sub").string());
  auto answer = sign_in();
  ASSERT_FALSE(answer);
  // Calling the store directly under the same environment gives its own failure text, which the
  // sign-in must return unchanged.
  auto expected = upsert_account(Json{{"uuid", fake::PROFILE_ID}});
  ASSERT_FALSE(expected);
  EXPECT_EQ(answer.error(), expected.error());
  EXPECT_TRUE(engine.select_account_bodies().empty());
}

TEST_F(BrowserSignIn, AnEngineThatDoesNotAnswerDoesNotSpoilTheSignIn) {
  browser.set_plan(redirect_plan());
  std::string closed_port;
  {
    // As with the token endpoint above, the listener closes at the end of the block, leaving an
    // engine port that does not answer.
    auto closed = net::TcpListener::listen_loopback_v4(0);
    ASSERT_TRUE(closed);
    closed_port = std::to_string(*closed->local_port());
  }
  auto answer = browser_sign_in(env(), closed_port);
  // The engine call failing does not fail the sign-in; the account is still stored.
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(stored_accounts().size(), 1u);
}

TEST_F(BrowserSignIn, AnExpiryBeyondTheFloatRangeIsStoredAsNull) {
  browser.set_plan(redirect_plan());
  services.push(fake::LOGIN_PATH,
                FakeReply::json(200, {{"access_token", "mc-x"}, {"expires_in", 1e308}}));
  // 1e308 + 1e308 = 2e308 exceeds the largest double, about 1.8e308, so the expiry sum is infinite
  // and is stored as null.
  clock.set_unix_seconds(1e308);
  auto answer = sign_in();
  ASSERT_TRUE(answer) << answer.error();
  ASSERT_EQ(stored_accounts().size(), 1u);
  EXPECT_TRUE(stored_accounts()[0]["mc_expires"].is_null());
}

}  // namespace
}  // namespace qvl
