// The loopback fake of the web services, as the accounts tests rely on it.
#include <gtest/gtest.h>

#include "fake_services.h"
#include "platform/crypto.h"
#include "platform/http.h"

namespace qvl {
namespace {

using test::FakeReply;
using test::FakeServices;
namespace fake = test::fake;

// Posts a form to the fake's token path with the fake's CA file. AnyStatus lets non-2xx statuses
// come back as replies rather than as errors.
Result<http::TextReply> post_form(const FakeServices& services, const std::string& body) {
  http::Request request;
  request.method = "POST";
  request.url = services.url(fake::TOKEN_PATH);
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  request.body = body;
  request.timeout = std::chrono::seconds(20);
  request.ca_file = services.settings().ca_file;
  return http::send_text(request, http::StatusRule::AnyStatus);
}

// The queued 503 answers first. Once the queue is empty, the path's default 200 answers with the
// fake's Microsoft access token.
TEST(FakeServices, QueuedRepliesGoFirstThenTheDefault) {
  FakeServices services;
  services.push(fake::TOKEN_PATH, FakeReply::text(503, "<html>busy</html>", "text/html"));
  auto first = post_form(services, "a=1");
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(first->reply.status, 503);
  EXPECT_EQ(first->body.value(), "<html>busy</html>");

  auto second = post_form(services, "a=2");
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_EQ(second->reply.status, 200);
  EXPECT_EQ(parse_json(second->body.value()).value()["access_token"], fake::MS_ACCESS_TOKEN);

  // Both requests are recorded in the order they were sent.
  auto recorded = services.requests_to(fake::TOKEN_PATH);
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(recorded[0].method, "POST");
  EXPECT_EQ(recorded[0].form_value("a"), "1");
  // Header lookup in the recording ignores case: "content-type" finds the "Content-Type" that was
  // sent.
  EXPECT_EQ(recorded[1].header("content-type"), "application/x-www-form-urlencoded");
}

TEST(FakeServices, UnscriptedPathAnswers404) {
  FakeServices services;
  // Clearing removes the path's default as well, so the request gets a 404 and is still counted.
  services.clear(fake::PROFILE_PATH);
  http::Request request;
  request.url = services.url(fake::PROFILE_PATH);
  request.ca_file = services.settings().ca_file;
  auto reply = http::send_text(request, http::StatusRule::AnyStatus);
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_EQ(reply->reply.status, 404);
  EXPECT_EQ(services.count(fake::PROFILE_PATH), 1u);
}

TEST(FakeServices, PkceCheckRefusesAWrongVerifierAndLetsTheRightOneThrough) {
  FakeServices services;
  const std::string verifier = "the-verifier-of-this-sign-in";
  // The expected challenge is the unpadded base64url SHA-256 of the verifier, as in PKCE S256.
  services.expect_pkce(base64url_nopad(sha256(verifier)));

  // A wrong verifier gives a 400 with "invalid_grant", and a missing one also gives a 400.
  auto wrong = post_form(services, "grant_type=authorization_code&code=c&code_verifier=other");
  ASSERT_TRUE(wrong.has_value()) << wrong.error();
  EXPECT_EQ(wrong->reply.status, 400);
  EXPECT_EQ(parse_json(wrong->body.value()).value()["error"], "invalid_grant");

  auto missing = post_form(services, "grant_type=authorization_code&code=c");
  ASSERT_TRUE(missing.has_value()) << missing.error();
  EXPECT_EQ(missing->reply.status, 400);

  auto right =
      post_form(services, "grant_type=authorization_code&code=c&code_verifier=" + verifier);
  ASSERT_TRUE(right.has_value()) << right.error();
  EXPECT_EQ(right->reply.status, 200);

  // A refresh carries no verifier and is not checked.
  auto refresh = post_form(services, "grant_type=refresh_token&refresh_token=r");
  ASSERT_TRUE(refresh.has_value()) << refresh.error();
  EXPECT_EQ(refresh->reply.status, 200);
}

TEST(FakeServices, FormReaderDecodesPlusAndPercent) {
  // "+" becomes a space and %XX sequences are decoded. "b=" and a bare "c" both give an empty
  // value, and pairs keep their order.
  auto pairs = test::parse_form("a=x+y%2B%2F%3D&b=&c");
  ASSERT_EQ(pairs.size(), 3u);
  EXPECT_EQ(pairs[0], (std::pair<std::string, std::string>{"a", "x y+/="}));
  EXPECT_EQ(pairs[1], (std::pair<std::string, std::string>{"b", ""}));
  EXPECT_EQ(pairs[2], (std::pair<std::string, std::string>{"c", ""}));
}

}  // namespace
}  // namespace qvl
