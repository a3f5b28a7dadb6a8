/*
 * Tests the API entry point end to end. A blocking call aimed at a fake engine's loopback port is
 * answered by the accounts shell for the names it manages and forwarded to the engine otherwise.
 * The fake engine records each call it receives as its name and body. That lets the test show that
 * shell-answered calls never reach it and that the others arrive with their arguments.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <mutex>
#include <vector>

#include "accounts_store_env.h"
#include "cuentas/signin.h"
#include "engine/api.h"
#include "loopback_server.h"
#include "test_support.h"

namespace qvl {
namespace {

/// The engine's HTTP API: records every call and answers with the name it was called by.
class FakeEngine {
 public:
  FakeEngine() {
    // The route's capture group is the call name, and the reply wraps it as
    // {"result":"engine:<name>"}, which the caller receives as the plain text "engine:<name>".
    server_.Post(R"(/api/(\w+))", [this](const httplib::Request& req, httplib::Response& res) {
      // Requests are handled on the server's own threads while the test reads calls(), so both
      // sides take the mutex.
      std::lock_guard<std::mutex> hold(mutex_);
      calls_.push_back(req.matches[1].str() + " " + req.body);
      res.set_content(R"({"result":"engine:)" + req.matches[1].str() + R"("})", "application/json");
    });
  }
  std::string port() const { return std::to_string(loopback_.port()); }
  std::vector<std::string> calls() {
    std::lock_guard<std::mutex> hold(mutex_);
    return calls_;
  }

 private:
  httplib::Server server_;
  // Declared after server_, so the loopback is built on an already constructed server and
  // destroyed before it.
  test::Loopback<> loopback_{server_};
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

TEST(AccountsThroughApi, TheShellAnswersItsCallsAndTheEngineGetsTheRest) {
  test::AccountsDataDir data;
  test::write_file(data.file(), R"({"accounts":[{"type":"microsoft","uuid":"u1","username":"Ana",
                                                 "mc_token":"secret"},
                                                {"type":"offline","uuid":"u2"}]})");
  FakeEngine engine;

  auto listed = api_blocking_call(engine.port(), "list_accounts", Json::array());
  ASSERT_TRUE(listed.has_value()) << listed.error();
  // The listing drops the token and shows a null username where none is stored.
  EXPECT_EQ(*listed, parse_json(R"([{"type":"microsoft","username":"Ana","uuid":"u1"},
                                    {"type":"offline","username":null,"uuid":"u2"}])")
                         .value());

  auto removed = api_blocking_call(engine.port(), "remove_account", Json::array({"u2"}));
  ASSERT_TRUE(removed.has_value()) << removed.error();
  EXPECT_EQ(*removed, parse_json(R"([{"type":"microsoft","username":"Ana","uuid":"u1"}])").value());

  // Cleared first so that the check below proves this call set the flag.
  MS_BROWSER_CANCELLED = false;
  auto cancelled = api_blocking_call(engine.port(), "ms_browser_cancel", Json::array());
  ASSERT_TRUE(cancelled.has_value()) << cancelled.error();
  EXPECT_EQ(*cancelled, true);
  EXPECT_TRUE(MS_BROWSER_CANCELLED.load());
  MS_BROWSER_CANCELLED = false;
  // None of the three calls above reached the engine.
  EXPECT_TRUE(engine.calls().empty());

  // An account the engine keeps, and a name the shell does not answer, reach the engine.
  test::write_file(data.file(), R"({"accounts":[{"type":"offline","uuid":"u2"}]})");
  // u2 is now an offline account, so its head call is forwarded rather than answered by the shell.
  auto head = api_blocking_call(engine.port(), "account_head", Json::array({"u2"}));
  ASSERT_TRUE(head.has_value()) << head.error();
  EXPECT_EQ(*head, "engine:account_head");
  auto selected = api_blocking_call(engine.port(), "select_account", Json::array({"u2"}));
  ASSERT_TRUE(selected.has_value()) << selected.error();
  EXPECT_EQ(*selected, "engine:select_account");
  // Each forwarded call reaches the engine in order, with its JSON arguments as the body.
  EXPECT_EQ(engine.calls(),
            (std::vector<std::string>{R"(account_head ["u2"])", R"(select_account ["u2"])"}));
}

}  // namespace
}  // namespace qvl
