/*
 * Tests the HTTP client's send and send_text against in-process httplib servers, each started on a
 * loopback port through the Loopback wrapper. A test registers handlers, starts the wrapper, sends
 * requests and checks the Exchange or result it gets back. The checks cover status rules that turn
 * 4xx replies into errors, the size cap and UTF-8 repair of text bodies, overall timeouts, the
 * headers a request actually carries, and certificate checks against a given CA file. They also
 * cover redirects, connection reuse inside DeferredClose scopes, and the escaping done by
 * form_urlencode.
 */
#include "platform/http.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "loopback_server.h"
#include "test_support.h"

namespace qvl::http {
namespace {

using LoopbackServer = test::Loopback<>;

// With FailFrom400 the streaming send puts "url: status code 404" in ex.error and never passes a
// chunk of the body to the callback, so seen stays empty; with AnyStatus the same reply is a
// success that carries both the status and the body.
TEST(Http, StatusFrom400FailsWithAddressAndStatusAndBodyUnread) {
  httplib::Server s;
  s.Get("/missing", [](const httplib::Request&, httplib::Response& r) {
    r.status = 404;
    r.set_content("not read", "text/plain");
  });
  LoopbackServer srv(s);
  std::string seen;
  Exchange ex =
      send({.url = srv.url("/missing")}, StatusRule::FailFrom400, [&](std::string_view c) -> Done {
        seen += c;
        return {};
      });
  ASSERT_TRUE(ex.error);
  EXPECT_EQ(*ex.error, srv.url("/missing") + ": status code 404");
  EXPECT_EQ(seen, "");

  // AnyStatus treats 404 like any other status, so the result holds a reply instead of an error
  // text.
  auto any = send_text({.url = srv.url("/missing")}, StatusRule::AnyStatus);
  ASSERT_TRUE(any);
  EXPECT_EQ(any->reply.status, 404);
  EXPECT_EQ(any->body.value(), "not read");
}

// A body one byte over TEXT_BODY_LIMIT still gives a successful reply but with an empty body
// optional, a body of exactly the limit is kept whole, and a lone 0xFF byte is replaced by the
// three-byte UTF-8 form of U+FFFD.
TEST(Http, TextBodiesAreCappedAndMadeValidUtf8) {
  httplib::Server s;
  s.Get("/big", [](const httplib::Request&, httplib::Response& r) {
    r.set_content(std::string(TEXT_BODY_LIMIT + 1, 'x'), "text/plain");
  });
  s.Get("/limit", [](const httplib::Request&, httplib::Response& r) {
    r.set_content(std::string(TEXT_BODY_LIMIT, 'x'), "text/plain");
  });
  s.Get("/bad", [](const httplib::Request&, httplib::Response& r) {
    r.set_content("a\xff", "text/plain");
  });
  LoopbackServer srv(s);
  auto big = send_text({.url = srv.url("/big")}, StatusRule::FailFrom400);
  ASSERT_TRUE(big);
  EXPECT_FALSE(big->body.has_value());
  auto limit = send_text({.url = srv.url("/limit")}, StatusRule::FailFrom400);
  ASSERT_TRUE(limit);
  EXPECT_EQ(limit->body.value().size(), TEXT_BODY_LIMIT);
  auto bad = send_text({.url = srv.url("/bad")}, StatusRule::FailFrom400);
  EXPECT_EQ(bad->body.value(), "a\xEF\xBF\xBD");
}

// The handler sleeps 1500 ms against a 200 ms timeout, so the request must fail. The substring
// "imeout" matches the error text whether it writes "Timeout" or "timeout".
TEST(Http, OverallTimeOutIsATransportFailure) {
  httplib::Server s;
  s.Get("/slow", [](const httplib::Request&, httplib::Response& r) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    r.set_content("late", "text/plain");
  });
  LoopbackServer srv(s);
  auto r = send_text({.url = srv.url("/slow"), .timeout = std::chrono::milliseconds(200)},
                     StatusRule::AnyStatus);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("imeout"), std::string::npos) << r.error();
}

// A 100000-byte body must reach the handler whole, with the given Content-Type and with no Expect
// header added by the client.
TEST(Http, PostSendsOnlyTheGivenHeaderAndBody) {
  httplib::Server s;
  std::string body, type, expect;
  s.Post("/api/x", [&](const httplib::Request& q, httplib::Response& r) {
    body = q.body;
    type = q.get_header_value("Content-Type");
    expect = q.get_header_value("Expect");
    r.set_content("{}", "application/json");
  });
  LoopbackServer srv(s);
  std::string large(100000, 'a');
  auto r = send_text({.method = "POST",
                      .url = srv.url("/api/x"),
                      .headers = {{"Content-Type", "application/json"}},
                      .body = large},
                     StatusRule::FailFrom400);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(body, large);
  EXPECT_EQ(type, "application/json");
  EXPECT_EQ(expect, "");
}

// A PUT without a body, a POST without a body and a POST with "[]" all name only Authorization.
// None of them may carry a Content-Type.
TEST(Http, RequestsThatNameNoContentTypeSendNone) {
  httplib::Server s;
  std::vector<std::string> types;
  auto record = [&](const httplib::Request& q, httplib::Response& r) {
    // "(none)" tells a missing header apart from one that is present with an empty value.
    types.push_back(q.has_header("Content-Type") ? q.get_header_value("Content-Type") : "(none)");
    r.set_content("{}", "application/json");
  };
  s.Put("/name/x", record);
  s.Post("/x", record);
  LoopbackServer srv(s);
  struct Case {
    const char* method;
    const char* path;
    std::optional<std::string> body;
  } cases[] = {
      {"PUT", "/name/x", std::nullopt},
      {"POST", "/x", std::nullopt},
      {"POST", "/x", std::string("[]")},
  };
  for (const auto& c : cases) {
    auto r = send_text({.method = c.method,
                        .url = srv.url(c.path),
                        .headers = {{"Authorization", "Bearer t"}},
                        .body = c.body},
                       StatusRule::AnyStatus);
    ASSERT_TRUE(r) << r.error();
  }
  EXPECT_EQ(types, (std::vector<std::string>{"(none)", "(none)", "(none)"}));
}

// Both requests name the same ca_file. The request to the server with the trusted certificate
// succeeds, and the one to the server using the other certificate pair must fail.
TEST(Http, CertificatesAreVerified) {
  const auto& tls = test::test_tls();
  httplib::SSLServer trusted(tls.server_cert.c_str(), tls.server_key.c_str());
  httplib::SSLServer untrusted(tls.untrusted_cert.c_str(), tls.untrusted_key.c_str());
  for (auto* s : {&trusted, &untrusted}) {
    s->Get("/", [](const httplib::Request&, httplib::Response& r) {
      r.set_content("ok", "text/plain");
    });
  }
  // The same Loopback wrapper is instantiated with httplib::SSLServer, so its URLs reach TLS
  // listeners.
  test::Loopback<httplib::SSLServer> l1(trusted), l2(untrusted);
  auto ok = send_text({.url = l1.url("/"), .ca_file = tls.ca_file}, StatusRule::AnyStatus);
  auto bad = send_text({.url = l2.url("/"), .ca_file = tls.ca_file}, StatusRule::AnyStatus);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->body.value(), "ok");
  EXPECT_FALSE(bad);
}

// The redirect reply's own body "moved" is dropped, and the result is the final reply, 200 with
// "here". FailFrom400 does not treat the 3xx step as a failure.
TEST(Http, RedirectsAreFollowed) {
  httplib::Server s;
  s.Get("/old", [](const httplib::Request&, httplib::Response& r) {
    r.set_redirect("/new");
    r.set_content("moved", "text/plain");
  });
  s.Get("/new",
        [](const httplib::Request&, httplib::Response& r) { r.set_content("here", "text/plain"); });
  LoopbackServer srv(s);
  auto r = send_text({.url = srv.url("/old")}, StatusRule::FailFrom400);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->reply.status, 200);
  EXPECT_EQ(r->body.value(), "here");
}

TEST(Http, RedirectToAnAddressWithoutServerIsATransportFailure) {
  httplib::Server s;
  s.Get("/away", [](const httplib::Request&, httplib::Response& r) {
    r.set_redirect("http://127.0.0.1:1/nothing");
  });
  LoopbackServer srv(s);
  for (StatusRule rule : {StatusRule::AnyStatus, StatusRule::FailFrom400}) {
    auto r = send_text({.url = srv.url("/away")}, rule);
    // The streamed message is only shown when the assertion fails.
    ASSERT_FALSE(r) << "status " << r->reply.status;
    EXPECT_NE(r.error().find("onnect"), std::string::npos) << r.error();
  }
}

// Inside DeferredClose scopes, each request still opens its own connection and gets the same
// answers and error texts as outside them. The handler records each request's client port so that
// reuse of a connection would show up as a repeated port.
TEST(Http, DeferredCloseKeepsOneClientPerRequestAndTheSameAnswers) {
  httplib::Server s;
  std::mutex m;
  std::vector<int> ports;
  s.Post("/api/echo", [&](const httplib::Request& q, httplib::Response& r) {
    std::lock_guard l(m);
    ports.push_back(q.remote_port);
    r.set_content(q.body, "application/json");
  });
  s.Get("/missing", [](const httplib::Request&, httplib::Response& r) { r.status = 404; });
  LoopbackServer srv(s);
  // Nothing listens on port 1, so this request fails with a connection error.
  std::string refused = "http://127.0.0.1:1/x";
  {
    DeferredClose later;
    for (int i = 0; i < 3; ++i) {
      auto echo = send_text({.method = "POST",
                             .url = srv.url("/api/echo"),
                             .headers = {{"Content-Type", "application/json"}},
                             .body = "[" + std::to_string(i) + "]"},
                            StatusRule::FailFrom400);
      ASSERT_TRUE(echo);
      EXPECT_EQ(echo->body.value(), "[" + std::to_string(i) + "]");
    }
    // Failures keep their texts, which the client wrote while its request ran.
    auto missing = send_text({.url = srv.url("/missing")}, StatusRule::FailFrom400);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), srv.url("/missing") + ": status code 404");
    {
      // A nested DeferredClose scope around a failing request must end cleanly, together with the
      // outer scope.
      DeferredClose inner;
      auto none =
          send_text({.url = refused, .timeout = std::chrono::seconds(5)}, StatusRule::FailFrom400);
      ASSERT_FALSE(none);
      EXPECT_FALSE(none.error().empty());
    }
  }
  // This request runs after both scopes have closed and is the fourth one recorded, making
  // ports.size() equal 4.
  auto after = send_text({.method = "POST", .url = srv.url("/api/echo"), .body = "[9]"},
                         StatusRule::FailFrom400);
  ASSERT_TRUE(after);
  // The handler pushes to ports from a server thread, so the test reads it under the same mutex.
  std::lock_guard l(m);
  ASSERT_EQ(ports.size(), 4u);
  // A new connection for each request: no two came from the same client port.
  EXPECT_EQ(std::set<int>(ports.begin(), ports.end()).size(), ports.size());
}

// The space becomes '+', and '+', '/' and '=' become uppercase percent escapes. '*', '-', '.' and
// '_' stay as they are, '~' becomes %7E, and 'ñ' is escaped byte by byte of its UTF-8 form, giving
// %C3%B1.
TEST(Http, FormSerializer) {
  EXPECT_EQ(form_urlencode({{"a b", "x+y/z=w"}, {"k", "*-._~ñ"}}),
            "a+b=x%2By%2Fz%3Dw&k=*-._%7E%C3%B1");
}

}  // namespace
}  // namespace qvl::http
