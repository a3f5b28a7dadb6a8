// The web-service requests, the Xbox token chain and the Minecraft token refresh, against the
// loopback HTTPS fake of the services.
#include "cuentas/services.h"
#include "manual_clock.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>

#include "accounts_store_env.h"
#include "cuentas/store.h"
#include "fake_services.h"

namespace qvl {
namespace {

using test::FakeReply;
using test::FakeServices;
namespace fake = test::fake;

// The user-facing texts of the accounts code, compared exactly.
const std::string NO_XBOX_PROFILE = "Xbox Live rechazó la cuenta. ¿Tiene perfil de Xbox creado?";
const std::string XSTS_REFUSED = "Xbox rechazó el inicio de sesión.";
const std::string SESSION_EXPIRED =
    "Tu sesión de Microsoft expiró. Quita la cuenta y vuelve a iniciar sesión.";
const std::string MINECRAFT_REFUSED =
    "Minecraft rechazó el inicio de sesión. Intenta otra vez en un momento.";
const std::string APP_NOT_APPROVED =
    "Tu app de Azure todavía no está aprobada por Mojang. Mientras, usa la cuenta de Modrinth App.";

// Fixed Unix time in seconds that the fixture sets the clock to, so expiries in stored entries can
// be written relative to it.
constexpr double NOW = 1'700'000'000.0;
const std::string UUID = "a1b2c3d4e5f60718293a4b5c6d7e8f90";

/// An address on the loopback where nothing listens any more.
std::string closed_address() {
  // The address is taken while the loopback server runs, and the inner block ends before it is
  // returned. Requests to it therefore fail to connect.
  httplib::Server server;
  std::string address;
  {
    test::Loopback<httplib::Server> loopback(server);
    address = "https://127.0.0.1:" + std::to_string(loopback.port());
  }
  return address;
}

// mc_expires is 10 s before NOW, so this entry as it stands always needs a refresh.
Json stored_account(const std::string& uuid = UUID) {
  return Json{{"client_id", "own-client-id"},
              {"mc_expires", NOW - 10.0},
              {"mc_token", "old-minecraft-token"},
              {"refresh_token", "old-refresh-token"},
              {"type", "microsoft"},
              {"username", "Alex"},
              {"uuid", uuid}};
}

class ServicesTest : public ::testing::Test {
 protected:
  ServicesTest() : env_{services_.settings(), &clock_} { clock_.set_unix_seconds(NOW); }

  void store(const Json& accounts) {
    // An ASSERT inside a void helper ends only the helper, not the test that called it.
    ASSERT_TRUE(save_accounts_document(Json{{"accounts", accounts}}).has_value());
  }
  Json stored() { return load_accounts_document()["accounts"]; }
  // Gives null Json when the uuid is not in the store.
  Json stored_entry(const std::string& uuid = UUID) { return find_account(uuid).value_or(Json()); }

  FakeServices services_;
  ManualClock clock_;
  AccountsEnv env_;
  test::AccountsDataDir data_;
};

// ---- the four requests ----

TEST_F(ServicesTest, TokenFormIsPostedEncodedInTheOrderGiven) {
  // Pairs keep the given order. A space becomes "+", and "+", "/", "=" become %2B, %2F, %3D. "é"
  // becomes its two UTF-8 bytes %C3%A9. "*-._" stay as they are, while "~" and "!" are escaped,
  // and an empty value still sends "empty=".
  auto reply = post_token_form(env_, {{"b name", "x+y/z=w é"}, {"a", "*-._~!"}, {"empty", ""}});
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body["access_token"], fake::MS_ACCESS_TOKEN);

  auto sent = services_.requests_to(fake::TOKEN_PATH);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(sent[0].body, "b+name=x%2By%2Fz%3Dw+%C3%A9&a=*-._%7E%21&empty=");
}

// The body is dumped compact with keys sorted at every level: alpha before zeta, b before y. The
// fake's 404 for an unscripted path comes back as a reply with a null body.
TEST_F(ServicesTest, JsonPostSendsCompactSortedBodyWithBothHeaders) {
  Json value = {{"zeta", 1}, {"alpha", {{"y", "texto con espacio"}, {"b", Json::array({1.5})}}}};
  auto reply = post_json(env_, services_.url("/anything"), value);
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_EQ(reply->status, 404);
  EXPECT_TRUE(reply->body.is_null());

  auto sent = services_.requests_to("/anything");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
  EXPECT_EQ(sent[0].header("Accept"), "application/json");
  EXPECT_EQ(sent[0].body, R"({"alpha":{"b":[1.5],"y":"texto con espacio"},"zeta":1})");
}

// The path is appended to /minecraft/profile. Each call sends exactly one request with the bearer
// token and an empty body, whatever the method.
TEST_F(ServicesTest, ProfileApiRequestCarriesTheBearerTokenAndNoBody) {
  services_.set_default("/minecraft/profile/name/Notch", FakeReply::json(200, {{"name", "Notch"}}));
  struct Case {
    std::string method;
    std::string path;
    std::string served_path;
  };
  for (const Case& c : {Case{"GET", "", "/minecraft/profile"},
                        Case{"GET", "/namechange", "/minecraft/profile/namechange"},
                        Case{"PUT", "/name/Notch", "/minecraft/profile/name/Notch"}}) {
    SCOPED_TRACE(c.method + " " + c.path);
    services_.clear_requests();
    auto reply = minecraft_api_request(env_, c.method, c.path, "the-mc-token");
    ASSERT_TRUE(reply.has_value()) << reply.error();
    auto sent = services_.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, c.method);
    EXPECT_EQ(sent[0].path, c.served_path);
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer the-mc-token");
    EXPECT_EQ(sent[0].body, "");
  }
}

// ---- reading replies ----

TEST(ReadHttpReply, EveryStatusIsAReplyAndOnlyOneJsonDocumentIsABody) {
  struct Case {
    const char* name;
    int status;
    Result<std::string> body;
    Json expected;
  };
  const Case cases[] = {
      {"json object", 200, std::string(R"({"a":1})"), Json{{"a", 1}}},
      {"error status keeps its body", 500, std::string(R"({"error":"x"})"), Json{{"error", "x"}}},
      {"white space around", 401, std::string(" \r\n\t[1] \n"), Json::array({1})},
      {"empty", 204, std::string(""), Json()},
      {"html page", 502, std::string("<html><body>Bad gateway</body></html>"), Json()},
      {"two documents", 200, std::string("{} {}"), Json()},
      {"byte-order mark", 200, std::string("\xEF\xBB\xBF{}"), Json()},
      {"unreadable body", 200, fail("read error"), Json()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Builds the reply directly, so no network is involved.
    http::TextReply text{http::Reply{c.status, {}}, c.body};
    auto reply = read_http_reply(Result<http::TextReply>(text));
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->status, c.status);
    EXPECT_EQ(reply->body, c.expected);
  }
}

TEST(ReadHttpReply, NoReplyGivesTheConnectionText) {
  // Only a missing reply is an error: "sin conexión (" + transport text + ")".
  auto reply = read_http_reply(Result<http::TextReply>(fail("Couldn't connect to server")));
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error(), "sin conexión (Couldn't connect to server)");
}

TEST_F(ServicesTest, HtmlReplyOverTheWireIsANullBodyWithItsStatus) {
  services_.push(fake::TOKEN_PATH,
                 FakeReply::text(503, "<html>Service Unavailable</html>", "text/html"));
  auto reply = post_token_form(env_, {{"a", "b"}});
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_EQ(reply->status, 503);
  EXPECT_TRUE(reply->body.is_null());
}

TEST_F(ServicesTest, BodyOverTenMebibytesIsANullBody) {
  // Two quote marks and two brackets make the body four bytes longer than TEXT_BODY_LIMIT. That
  // gives a null body while the 200 is kept.
  std::string big = "[\"" + std::string(http::TEXT_BODY_LIMIT, 'x') + "\"]";
  services_.push(fake::TOKEN_PATH, FakeReply::text(200, big, "application/json"));
  auto reply = post_token_form(env_, {{"a", "b"}});
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_EQ(reply->status, 200);
  EXPECT_TRUE(reply->body.is_null());
}

TEST(ServicesConnection, UntrustedCertificateAndClosedPortFailWithTheConnectionText) {
  FakeServices untrusted(FakeServices::Certificate::Untrusted);
  ManualClock clock;
  AccountsEnv tls_env{untrusted.settings(), &clock};
  // Copies the other environment's settings, then points both bases at closed ports; each
  // closed_address call yields its own address.
  AccountsEnv closed_env{tls_env.settings, &clock};
  closed_env.settings.microsoft_login_base = closed_address();
  closed_env.settings.minecraft_services_base = closed_address();

  for (AccountsEnv* env : {&tls_env, &closed_env}) {
    // All three request kinds fail in both environments with the wrapped connection text, and none
    // of them echoes the secret it sent.
    for (const auto& reply :
         {post_token_form(*env, {{"refresh_token", "secret-refresh"}}),
          minecraft_api_request(*env, "GET", "", "secret-mc-token"),
          post_json(*env, env->settings.minecraft_login_endpoint(), Json{{"a", 1}})}) {
      ASSERT_FALSE(reply.has_value());
      EXPECT_TRUE(reply.error().starts_with("sin conexión (")) << reply.error();
      EXPECT_TRUE(reply.error().ends_with(")")) << reply.error();
      EXPECT_EQ(reply.error().find("secret"), std::string::npos) << reply.error();
    }
  }
}

// ---- the Xbox chain ----

TEST_F(ServicesTest, ChainSendsTheThreeBodiesInOrderAndGivesTheMinecraftToken) {
  // With the fake's default replies, the chain makes three requests: user auth, then XSTS, then
  // the Minecraft login. A login reply without expires_in gives 86400.
  auto login = xbox_minecraft_login(env_, "ms-token");
  ASSERT_TRUE(login.has_value()) << login.error();
  EXPECT_EQ(login->access_token, fake::MC_TOKEN);
  EXPECT_EQ(login->expires_in, 86400.0);

  auto sent = services_.requests();
  ASSERT_EQ(sent.size(), 3u);
  const Settings& s = env_.settings;
  EXPECT_EQ(sent[0].path, fake::USER_AUTH_PATH);
  // RpsTicket is "d=" followed by the Microsoft token, and the JSON bodies are compact with sorted
  // keys.
  EXPECT_EQ(sent[0].body,
            R"({"Properties":{"AuthMethod":"RPS","RpsTicket":"d=ms-token","SiteName":")" +
                s.xbox_site_name + R"("},"RelyingParty":")" + s.xbox_relying_party +
                R"(","TokenType":"JWT"})");
  EXPECT_EQ(sent[1].path, fake::XSTS_PATH);
  EXPECT_EQ(sent[1].body, R"({"Properties":{"SandboxId":"RETAIL","UserTokens":[")" +
                              std::string(fake::USER_TOKEN) + R"("]},"RelyingParty":")" +
                              s.minecraft_relying_party + R"(","TokenType":"JWT"})");
  EXPECT_EQ(sent[2].path, fake::LOGIN_PATH);
  // The identity token joins the user hash from the first reply with the XSTS token: "XBL3.0
  // x=<hash>;<token>".
  EXPECT_EQ(sent[2].json(), (Json{{"identityToken", "XBL3.0 x=" + std::string(fake::USER_HASH) +
                                                        ";" + std::string(fake::XSTS_TOKEN)}}));
  for (const auto& r : sent) EXPECT_EQ(r.header("Accept"), "application/json");
}

TEST_F(ServicesTest, UserHashMissingAtAnyLevelIsEmpty) {
  // No claims, an empty xui array, xui as an object, a numeric uhs, and claims as text all leave
  // the hash empty without stopping the chain.
  const Json user_replies[] = {
      Json{{"Token", "u"}},
      Json{{"Token", "u"}, {"DisplayClaims", {{"xui", Json::array()}}}},
      Json{{"Token", "u"}, {"DisplayClaims", {{"xui", {{"uhs", "h"}}}}}},
      Json{{"Token", "u"}, {"DisplayClaims", {{"xui", Json::array({{{"uhs", 42}}})}}}},
      Json{{"Token", "u"}, {"DisplayClaims", "text"}},
  };
  for (const Json& body : user_replies) {
    SCOPED_TRACE(body.dump());
    services_.clear_requests();
    services_.push(fake::USER_AUTH_PATH, FakeReply::json(200, body));
    auto login = xbox_minecraft_login(env_, "ms");
    ASSERT_TRUE(login.has_value()) << login.error();
    auto sent = services_.requests_to(fake::LOGIN_PATH);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].json()["identityToken"], "XBL3.0 x=;" + std::string(fake::XSTS_TOKEN));
  }
}

// The hash comes from the first xui element of the user reply. The hash in the XSTS reply is
// ignored.
TEST_F(ServicesTest, UserHashIsTakenFromTheFirstReplyOnly) {
  services_.push(
      fake::USER_AUTH_PATH,
      FakeReply::json(
          200, {{"Token", "u"},
                {"DisplayClaims", {{"xui", Json::array({{{"uhs", "first"}}, {{"uhs", "x"}}})}}}}));
  services_.push(
      fake::XSTS_PATH,
      FakeReply::json(
          200, {{"Token", "s"}, {"DisplayClaims", {{"xui", Json::array({{{"uhs", "other"}}})}}}}));
  ASSERT_TRUE(xbox_minecraft_login(env_, "ms").has_value());
  EXPECT_EQ(services_.requests_to(fake::LOGIN_PATH).at(0).json()["identityToken"],
            "XBL3.0 x=first;s");
}

TEST_F(ServicesTest, StatusesOfTheXboxRepliesAreNotLookedAt) {
  // A 400 and a 500 carrying a Token still let the chain continue.
  services_.push(fake::USER_AUTH_PATH, FakeReply::json(400, {{"Token", "u"}}));
  services_.push(fake::XSTS_PATH, FakeReply::json(500, {{"Token", "s"}}));
  auto login = xbox_minecraft_login(env_, "ms");
  ASSERT_TRUE(login.has_value()) << login.error();
  EXPECT_EQ(login->access_token, fake::MC_TOKEN);
}

TEST_F(ServicesTest, UserTokenThatIsNoTextStopsTheChain) {
  // A numeric token, an empty object, HTML, or an array all end the chain after one request with
  // the Xbox-profile text.
  for (const FakeReply& reply :
       {FakeReply::json(200, {{"Token", 5}}), FakeReply::json(401, Json::object()),
        FakeReply::text(200, "<html></html>", "text/html"), FakeReply::json(200, Json::array())}) {
    SCOPED_TRACE(reply.body);
    services_.clear_requests();
    services_.push(fake::USER_AUTH_PATH, reply);
    auto login = xbox_minecraft_login(env_, "ms");
    ASSERT_FALSE(login.has_value());
    EXPECT_EQ(login.error(), NO_XBOX_PROFILE);
    EXPECT_EQ(services_.requests().size(), 1u);
  }
}

TEST_F(ServicesTest, XErrSelectsTheXstsText) {
  struct Case {
    const char* xsts_body;
    std::string expected;
  };
  // Two codes have their own texts. Any other integer up to the largest unsigned 64-bit value is
  // shown in the generic text. One past that value, a float form of the same number, a negative
  // number, text, null, a missing member, or a body that is not JSON all give XSTS_REFUSED.
  const Case cases[] = {
      {R"({"XErr":2148916233})",
       "Esta cuenta de Microsoft no tiene cuenta de Xbox. Créala en xbox.com y vuelve a "
       "intentarlo."},
      {R"({"XErr":2148916238})",
       "Es una cuenta de menor de edad: agrégala a una familia de Microsoft."},
      {R"({"XErr":123})", "Xbox rechazó el inicio de sesión (XSTS 123)."},
      {R"({"XErr":0})", "Xbox rechazó el inicio de sesión (XSTS 0)."},
      {R"({"XErr":18446744073709551615})",
       "Xbox rechazó el inicio de sesión (XSTS 18446744073709551615)."},
      {R"({"XErr":18446744073709551616})", XSTS_REFUSED},
      {R"({"XErr":2148916233.0})", XSTS_REFUSED},
      {R"({"XErr":2.148916233e9})", XSTS_REFUSED},
      {R"({"XErr":-1})", XSTS_REFUSED},
      {R"({"XErr":"2148916233"})", XSTS_REFUSED},
      {R"({"Token":7,"XErr":null})", XSTS_REFUSED},
      {R"({})", XSTS_REFUSED},
      {R"(not json)", XSTS_REFUSED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xsts_body);
    services_.clear_requests();
    services_.push(fake::XSTS_PATH, FakeReply::text(401, c.xsts_body, "application/json"));
    auto login = xbox_minecraft_login(env_, "ms");
    ASSERT_FALSE(login.has_value());
    EXPECT_EQ(login.error(), c.expected);
    // Every XSTS refusal stops the chain before the login request.
    EXPECT_EQ(services_.count(fake::LOGIN_PATH), 0u);
  }
}

TEST_F(ServicesTest, MinecraftLoginWithoutTokenIsDecidedByStatus) {
  struct Case {
    int status;
    Json body;
    std::string expected;
  };
  // Without a text access_token, a 403 gives the not-approved text whatever its body. Every other
  // status gives MINECRAFT_REFUSED, and a numeric token counts as missing.
  const Case cases[] = {
      {403, Json{{"error", "Forbidden"}}, APP_NOT_APPROVED},
      {403, Json(), APP_NOT_APPROVED},
      {200, Json{{"username", "x"}}, MINECRAFT_REFUSED},
      {200, Json{{"access_token", 12}}, MINECRAFT_REFUSED},
      {500, Json(), MINECRAFT_REFUSED},
      {401, Json{{"errorMessage", "Invalid"}}, MINECRAFT_REFUSED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    // A null body stands for an empty reply, pushed as empty text.
    services_.push(fake::LOGIN_PATH, c.body.is_null() ? FakeReply::text(c.status, "")
                                                      : FakeReply::json(c.status, c.body));
    auto login = xbox_minecraft_login(env_, "ms");
    ASSERT_FALSE(login.has_value());
    EXPECT_EQ(login.error(), c.expected);
  }
}

TEST_F(ServicesTest, MinecraftTokenLifetime) {
  struct Case {
    const char* body;
    double expected;
  };
  // A numeric expires_in, integer or float, is used as it is. A text value, null, or no member at
  // all falls back to 86400.
  const Case cases[] = {
      {R"({"access_token":"t"})", 86400.0},
      {R"({"access_token":"t","expires_in":3600.5})", 3600.5},
      {R"({"access_token":"t","expires_in":60})", 60.0},
      {R"({"access_token":"t","expires_in":"3600"})", 86400.0},
      {R"({"access_token":"t","expires_in":null})", 86400.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // A 403 with a token is a success: only a missing token looks at the status.
    services_.push(fake::LOGIN_PATH, FakeReply::text(403, c.body, "application/json"));
    auto login = xbox_minecraft_login(env_, "ms");
    ASSERT_TRUE(login.has_value()) << login.error();
    EXPECT_EQ(login->access_token, "t");
    EXPECT_EQ(login->expires_in, c.expected);
  }
}

TEST_F(ServicesTest, ChainStopsAtTheFirstConnectionFailure) {
  // Only XSTS is unreachable: one user auth request is made and no login request follows. The
  // Microsoft token stays out of the error.
  env_.settings.xsts_base = closed_address();
  auto login = xbox_minecraft_login(env_, "secret-ms-token");
  ASSERT_FALSE(login.has_value());
  EXPECT_TRUE(login.error().starts_with("sin conexión (")) << login.error();
  EXPECT_EQ(login.error().find("secret"), std::string::npos);
  EXPECT_EQ(services_.count(fake::USER_AUTH_PATH), 1u);
  EXPECT_EQ(services_.count(fake::LOGIN_PATH), 0u);
}

// ---- a usable Minecraft token ----

TEST_F(ServicesTest, UnknownAccountIsReportedWithoutAnyRequest) {
  store(Json::array({stored_account("someone-else")}));
  // An account missing from the store gets its text before any request is made.
  auto token = valid_minecraft_token(env_, UUID);
  ASSERT_FALSE(token.has_value());
  EXPECT_EQ(token.error(), "Esa cuenta ya no está en el launcher.");
  EXPECT_TRUE(services_.requests().empty());
}

TEST_F(ServicesTest, TokenBeforeItsExpiryIsReusedWithoutRequests) {
  // Both a float and an integer expiry count, as long as they are strictly after now.
  for (const Json& expires : {Json(NOW + 0.001), Json(static_cast<int64_t>(NOW) + 1)}) {
    SCOPED_TRACE(expires.dump());
    Json entry = stored_account();
    entry["mc_expires"] = expires;
    store(Json::array({entry, stored_account("second")}));
    auto token = valid_minecraft_token(env_, UUID);
    ASSERT_TRUE(token.has_value()) << token.error();
    EXPECT_EQ(*token, "old-minecraft-token");
    EXPECT_TRUE(services_.requests().empty());
    // Reusing a token saves nothing, so the entry keeps its place before "second".
    EXPECT_EQ(stored()[0]["uuid"], UUID);  // not moved
  }
}

TEST_F(ServicesTest, DueOrUnreadableTokenIsRefreshed) {
  struct Case {
    const char* name;
    const char* key;
    Json value;  // null: the key is removed
  };
  // An expiry equal to now counts as due, so reuse needs a strictly later expiry. An expiry stored
  // as text is unreadable even when it names a far future.
  const Case cases[] = {
      {"expiry equal to now", "mc_expires", Json(NOW)},
      {"expiry passed", "mc_expires", Json(NOW - 1000)},
      {"expiry stored as text", "mc_expires", Json("9999999999")},
      {"expiry missing", "mc_expires", Json()},
      {"token missing", "mc_token", Json()},
      {"token not a text", "mc_token", Json(42)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    services_.clear_requests();
    Json entry = stored_account();
    // A future expiry is set first, so only the case's own change makes the token due.
    entry["mc_expires"] = NOW + 1000;
    if (c.value.is_null()) {
      entry.erase(c.key);
    } else {
      entry[c.key] = c.value;
    }
    store(Json::array({entry}));
    auto token = valid_minecraft_token(env_, UUID);
    ASSERT_TRUE(token.has_value()) << token.error();
    EXPECT_EQ(*token, fake::MC_TOKEN);
    EXPECT_EQ(services_.count(fake::TOKEN_PATH), 1u);
    EXPECT_EQ(stored_entry()["mc_token"], fake::MC_TOKEN);
  }
}

// The extra member and the other account must come through the refresh untouched.
TEST_F(ServicesTest, RefreshSendsFourPairsAndChangesOnlyThreeMembers) {
  Json entry = stored_account();
  entry["extra"] = Json{{"kept", true}};
  Json other = stored_account("other-uuid");
  store(Json::array({entry, other}));
  clock_.advance(std::chrono::seconds(5));  // the new expiry counts from the clock after the chain

  auto token = valid_minecraft_token(env_, UUID);
  ASSERT_TRUE(token.has_value()) << token.error();
  EXPECT_EQ(*token, fake::MC_TOKEN);

  auto sent = services_.requests();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0].path, fake::TOKEN_PATH);
  // Exactly four pairs go out, in this order, and the XSTS step then uses the new Microsoft access
  // token as its ticket.
  EXPECT_EQ(sent[0].form(), (std::vector<std::pair<std::string, std::string>>{
                                {"grant_type", "refresh_token"},
                                {"client_id", "own-client-id"},
                                {"refresh_token", "old-refresh-token"},
                                {"scope", "XboxLive.signin offline_access"}}));
  EXPECT_EQ(sent[1].json()["Properties"]["RpsTicket"], "d=" + std::string(fake::MS_ACCESS_TOKEN));

  Json expected = entry;
  expected["refresh_token"] = fake::MS_REFRESH_TOKEN;
  expected["mc_token"] = fake::MC_TOKEN;
  // Traced: NOW + 5 s of clock + 86400 s of lifetime − a 300 s margin = NOW + 86105, stored as a
  // float.
  expected["mc_expires"] = NOW + 5 + 86400 - 300;
  Json accounts = stored();
  ASSERT_EQ(accounts.size(), 2u);
  EXPECT_EQ(accounts[0], other);
  // Only refresh_token, mc_token and mc_expires change, and the refreshed entry moves to the end
  // of the list.
  EXPECT_EQ(accounts[1], expected);  // moved to the end
  EXPECT_TRUE(accounts[1]["mc_expires"].is_number_float());
}

TEST_F(ServicesTest, RefreshEncodesTheRefreshToken) {
  Json entry = stored_account();
  entry["refresh_token"] = "M.R3_BAY.a+b/c=d e";
  store(Json::array({entry}));
  ASSERT_TRUE(valid_minecraft_token(env_, UUID).has_value());
  auto sent = services_.requests_to(fake::TOKEN_PATH);
  ASSERT_EQ(sent.size(), 1u);
  // The refresh token is form-encoded ("+" to %2B, "/" to %2F, "=" to %3D, space to "+"), and the
  // scope's space becomes "+".
  EXPECT_EQ(sent[0].body,
            "grant_type=refresh_token&client_id=own-client-id&refresh_token=M.R3_BAY.a%2Bb%2Fc%3Dd+"
            "e&scope=XboxLive.signin+offline_access");
}

TEST_F(ServicesTest, ClientIdThatIsEmptyOrNoTextSendsTheDefaultAndStaysAsItWas) {
  // An empty, numeric or missing client_id sends fake::CLIENT_ID. The stored member is left as it
  // was, and a missing one stays missing.
  for (const Json& client : {Json(""), Json(7), Json()}) {
    SCOPED_TRACE(client.dump());
    services_.clear_requests();
    Json entry = stored_account();
    if (client.is_null()) {
      entry.erase("client_id");
    } else {
      entry["client_id"] = client;
    }
    store(Json::array({entry}));
    ASSERT_TRUE(valid_minecraft_token(env_, UUID).has_value());
    EXPECT_EQ(services_.requests_to(fake::TOKEN_PATH).at(0).form_value("client_id"),
              fake::CLIENT_ID);
    Json after = stored_entry();
    if (client.is_null()) {
      EXPECT_FALSE(after.contains("client_id"));
    } else {
      EXPECT_EQ(after["client_id"], client);
    }
  }
}

TEST_F(ServicesTest, ReplyWithoutRefreshTokenKeepsTheOneSent) {
  struct Case {
    Json stored_refresh;  // null: missing
    Json reply;
    std::string sent;
  };
  const Json without = {{"access_token", "a"}};
  const Json not_text = {{"access_token", "a"}, {"refresh_token", 99}};
  // A reply without a text refresh_token keeps the one that was sent. A stored token that is not
  // text, or is missing, sends an empty value, and afterwards the empty text is stored.
  const Case cases[] = {{Json("kept-refresh"), without, "kept-refresh"},
                        {Json("kept-refresh"), not_text, "kept-refresh"},
                        {Json(5), without, ""},
                        {Json(), without, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored_refresh.dump());
    services_.clear_requests();
    Json entry = stored_account();
    if (c.stored_refresh.is_null()) {
      entry.erase("refresh_token");
    } else {
      entry["refresh_token"] = c.stored_refresh;
    }
    store(Json::array({entry}));
    services_.push(fake::TOKEN_PATH, FakeReply::json(200, c.reply));
    ASSERT_TRUE(valid_minecraft_token(env_, UUID).has_value());
    EXPECT_EQ(services_.requests_to(fake::TOKEN_PATH).at(0).form_value("refresh_token"), c.sent);
    EXPECT_EQ(stored_entry()["refresh_token"], c.sent);
  }
}

TEST_F(ServicesTest, TokenReplyWithoutAccessTokenIsAnExpiredSession) {
  // An error status, a missing token, an array token or HTML all give SESSION_EXPIRED after one
  // request. The accounts file stays byte for byte the same.
  for (const FakeReply& reply :
       {FakeReply::json(400, {{"error", "invalid_grant"},
                              {"error_description", "The refresh token has expired."}}),
        FakeReply::json(200, {{"refresh_token", "r"}, {"token_type", "bearer"}}),
        FakeReply::json(200, {{"access_token", Json::array({"a"})}}),
        FakeReply::text(500, "<html>oops</html>", "text/html")}) {
    SCOPED_TRACE(reply.body);
    services_.clear_requests();
    store(Json::array({stored_account()}));
    std::string before = test::read_file(data_.file());
    services_.push(fake::TOKEN_PATH, reply);
    auto token = valid_minecraft_token(env_, UUID);
    ASSERT_FALSE(token.has_value());
    EXPECT_EQ(token.error(), SESSION_EXPIRED);
    EXPECT_EQ(services_.requests().size(), 1u);
    EXPECT_EQ(test::read_file(data_.file()), before);
  }
}

TEST_F(ServicesTest, FailedChainStoresNothing) {
  store(Json::array({stored_account()}));
  std::string before = test::read_file(data_.file());
  // The token reply succeeds but XSTS refuses. Even the new refresh token is then not saved.
  services_.push(fake::XSTS_PATH, FakeReply::json(401, {{"XErr", 2148916238u}}));
  auto token = valid_minecraft_token(env_, UUID);
  ASSERT_FALSE(token.has_value());
  EXPECT_EQ(token.error(), "Es una cuenta de menor de edad: agrégala a una familia de Microsoft.");
  EXPECT_EQ(test::read_file(data_.file()), before);
}

TEST_F(ServicesTest, TokenEndpointUnreachableGivesTheConnectionText) {
  store(Json::array({stored_account()}));
  // The connection text leaves out the refresh token that was sent.
  env_.settings.microsoft_login_base = closed_address();
  auto token = valid_minecraft_token(env_, UUID);
  ASSERT_FALSE(token.has_value());
  EXPECT_TRUE(token.error().starts_with("sin conexión (")) << token.error();
  EXPECT_EQ(token.error().find("old-refresh-token"), std::string::npos);
}

TEST_F(ServicesTest, FailedSaveHandsOutNoTokenAndTheNextCallRefreshesAgain) {
  store(Json::array({stored_account()}));
  std::string before = test::read_file(data_.file());
  // The save writes this name first; a folder in its place makes the write fail.
  std::filesystem::create_directory(data_.temporary());

  // The failed save returns an error that does not contain the new token, and the file stays as it
  // was.
  auto token = valid_minecraft_token(env_, UUID);
  ASSERT_FALSE(token.has_value());
  EXPECT_FALSE(token.error().empty());
  EXPECT_EQ(token.error().find(fake::MC_TOKEN), std::string::npos);
  EXPECT_EQ(test::read_file(data_.file()), before);

  std::filesystem::remove(data_.temporary());
  // With the folder gone, the next call refreshes again: two token requests in all, and this time
  // the token is stored.
  auto again = valid_minecraft_token(env_, UUID);
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(*again, fake::MC_TOKEN);
  EXPECT_EQ(services_.count(fake::TOKEN_PATH), 2u);
  EXPECT_EQ(stored_entry()["mc_token"], fake::MC_TOKEN);
}

TEST_F(ServicesTest, ExpiryThatIsNotFiniteIsStoredAsNull) {
  // The clock at the largest double plus an expires_in of the same size overflows to infinity. The
  // expiry is then saved as null.
  constexpr double huge = std::numeric_limits<double>::max();
  clock_.set_unix_seconds(huge);
  store(Json::array({stored_account()}));
  services_.push(
      fake::LOGIN_PATH,
      FakeReply::text(200, R"({"access_token":"t","expires_in":)" + format_json_float(huge) + "}",
                      "application/json"));
  auto token = valid_minecraft_token(env_, UUID);
  ASSERT_TRUE(token.has_value()) << token.error();
  EXPECT_EQ(*token, "t");
  Json entry = stored_entry();
  ASSERT_TRUE(entry.contains("mc_expires"));
  EXPECT_TRUE(entry["mc_expires"].is_null());
  // The written file holds "mc_expires": null and not a number.
  EXPECT_NE(test::read_file(data_.file()).find("\"mc_expires\": null"), std::string::npos);

  // Such an expiry never lets the token be reused.
  services_.clear_requests();
  // A null expiry is unreadable, so the next call makes a new token request.
  ASSERT_TRUE(valid_minecraft_token(env_, UUID).has_value());
  EXPECT_EQ(services_.count(fake::TOKEN_PATH), 1u);
}

TEST_F(ServicesTest, WallClockGivesNow) {
  // unix_now_seconds reads the environment's clock, which here is the manual one.
  clock_.set_unix_seconds(1234.5);
  EXPECT_EQ(unix_now_seconds(env_), 1234.5);
}

}  // namespace
}  // namespace qvl
