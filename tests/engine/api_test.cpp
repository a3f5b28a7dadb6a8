#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <mutex>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/api.h"
#include "engine/engine_call.h"
#include "engine/engine_interface.h"
#include "engine/engine_port.h"
#include "engine_port_testing.h"
#include "engine_test_app.h"
#include "loopback_server.h"
#include "platform/http.h"
#include "platform/process.h"
#include "test_support.h"

namespace qvl {
namespace {

using test::RecordingResponder;

/// One request as the fake engine saw it.
struct Seen {
  std::string path;
  std::string body;
  httplib::Headers headers;
};

/// A fake engine on a loopback port: answers every POST "/api/..." with the status and body it is
/// told, and records what it received.
class FakeEngine {
 public:
  // The handler runs on server threads, so each request is recorded under the lock, and status and
  // body are read as they stand when the request arrives.
  FakeEngine() {
    server_.Post(R"(/api/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard l(m_);
      seen_.push_back({req.path, req.body, req.headers});
      res.status = status;
      res.set_content(body, "application/json");
    });
  }
  std::string port() const { return std::to_string(loopback_.port()); }
  // Returns a copy taken under the lock, so callers can inspect it while the server keeps running.
  std::vector<Seen> seen() {
    std::lock_guard l(m_);
    return seen_;
  }

  int status = 200;
  std::string body = R"({"result":null})";

 private:
  std::mutex m_;
  std::vector<Seen> seen_;
  httplib::Server server_;
  // Built from server_, so it must be declared after it.
  test::Loopback<> loopback_{server_};
};

/// A port nobody listens on: taken from the system and closed again.
std::string closed_port() {
  httplib::Server s;
  test::Loopback<> srv(s);
  // Both servers are destroyed on return, so the port is free again and nobody listens on it.
  return std::to_string(srv.port());
}

// A valid name is non-empty, made only of ASCII letters, digits and underscores, and does not
// start with an underscore; its length is not limited. Non-ASCII letters, escapes like "%2F" and
// control characters all fail.
TEST(FunctionName, Rule) {
  for (const char* good : {"select_account", "tauri_quit", "X1", "a_", "list_accounts", "A", "9"})
    EXPECT_TRUE(valid_function_name(good)) << good;
  for (const char* bad :
       {"", "_private", "_", "a-b", "a.b", "a b", "a/b", "canción", "a?b", "a\n", "a%2Fb", "ａ"})
    EXPECT_FALSE(valid_function_name(bad)) << bad;
  EXPECT_TRUE(valid_function_name(std::string(10000, 'a')));
}

// The arguments are posted to "/api/<name>" as compact JSON with object keys sorted, and the
// request carries only Accept, Content-Length, Content-Type and Host.
TEST(EngineApiCall, PostsTheCompactArrayWithOnlyTheContentType) {
  FakeEngine engine;
  engine.body = R"({"result":5})";
  auto args = parse_json(R"([{"b": 2, "a": 1}, "x", [ 1, 2 ], 1.5])");
  ASSERT_TRUE(args);
  auto result = engine_api_call(engine.port(), "GetThing_2", *args);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, 5);
  auto seen = engine.seen();
  ASSERT_EQ(seen.size(), 1u);
  // Upper-case letters reach the engine unchanged.
  EXPECT_EQ(seen[0].path, "/api/GetThing_2");
  EXPECT_EQ(seen[0].body, R"([{"a":1,"b":2},"x",[1,2],1.5])");
  std::set<std::string> names;
  for (const auto& [name, value] : seen[0].headers) {
    // cpp-httplib adds the peer's addresses to what it received.
    if (name.starts_with("REMOTE_") || name.starts_with("LOCAL_")) continue;
    names.insert(name);
  }
  EXPECT_EQ(names, (std::set<std::string>{"Accept", "Content-Length", "Content-Type", "Host"}));
  EXPECT_EQ(seen[0].headers.find("Content-Type")->second, "application/json");
}

// Any argument value that is not an array, null and the empty object included, is sent as "[]" and
// does not fail the call.
TEST(EngineApiCall, ArgumentsThatAreNoArraySendAnEmptyArray) {
  FakeEngine engine;
  for (const Json& args : {Json(nullptr), Json::object({{"a", 1}}), Json(7), Json("texto"),
                           Json(true), Json::object()}) {
    auto result = engine_api_call(engine.port(), "f", args);
    ASSERT_TRUE(result) << result.error();
  }
  for (const auto& s : engine.seen()) EXPECT_EQ(s.body, "[]");
  EXPECT_EQ(engine.seen().size(), 6u);
}

struct ReplyCase {
  std::string body;
  std::optional<Json> result;
  std::string error;
};

// An object reply with "error" fails wherever that member stands, even beside "result". A string
// error gives its own text, even when empty, and any other value gives the text "error". Otherwise
// the value of "result" is returned, or null when the reply is no object or lacks it. Surrounding
// whitespace is allowed, and an invalid byte inside a string is replaced and does not fail the
// call.
TEST(EngineApiCall, ReplyRules) {
  const std::vector<ReplyCase> cases = {
      {R"({"result":5})", Json(5), ""},
      {R"({"result":{"b":[1,null],"a":"x"}})", Json({{"a", "x"}, {"b", {1, nullptr}}}), ""},
      {R"({"result":null})", Json(nullptr), ""},
      {R"({})", Json(nullptr), ""},
      {R"({"other":1})", Json(nullptr), ""},
      {R"([1,2])", Json(nullptr), ""},
      {R"("result")", Json(nullptr), ""},
      {"7", Json(nullptr), ""},
      {" \n{\"result\":1}\r\n\t", Json(1), ""},
      {R"({"error":"x","result":1})", std::nullopt, "x"},
      {R"({"result":1,"error":"después"})", std::nullopt, "después"},
      {R"({"error":""})", std::nullopt, ""},
      {R"({"error":null})", std::nullopt, "error"},
      {R"({"error":{"code":1}})", std::nullopt, "error"},
      {R"({"error":false})", std::nullopt, "error"},
      {R"({"error":3})", std::nullopt, "error"},
      {R"({"error":["x"]})", std::nullopt, "error"},
      {"{\"result\":\"a\xff"
       "b\"}",
       Json("a\xEF\xBF\xBD"
            "b"),
       ""},
  };
  FakeEngine engine;
  for (const auto& c : cases) {
    engine.body = c.body;
    auto result = engine_api_call(engine.port(), "f", Json::array());
    if (c.result) {
      ASSERT_TRUE(result) << c.body << ": " << result.error();
      EXPECT_EQ(*result, *c.result) << c.body;
    } else {
      ASSERT_FALSE(result) << c.body;
      EXPECT_EQ(result.error(), c.error) << c.body;
    }
  }
}

// Empty text, trailing text, a truncated document, a bare word and 129 nested arrays all fail, and
// the call's text is exactly what parse_json gives for the same body.
TEST(EngineApiCall, BodyThatIsNotOneJsonDocumentFailsWithTheReadersText) {
  FakeEngine engine;
  std::string deep = std::string(129, '[') + std::string(129, ']');
  for (const std::string& body : {std::string(), std::string("{\"result\":1} x"),
                                  std::string("{\"result\":"), std::string("nada"), deep}) {
    engine.body = body;
    auto result = engine_api_call(engine.port(), "f", Json::array());
    auto reader = parse_json(body);
    ASSERT_FALSE(reader) << body;
    ASSERT_FALSE(result) << body;
    EXPECT_EQ(result.error(), reader.error()) << body;
  }
}

// From status 400 up, the call fails with the full address and the status code. The oversized body
// shows the body was never read, since otherwise the size limit's text would appear.
TEST(EngineApiCall, StatusFrom400FailsWithTheAddressAndLeavesTheBodyUnread) {
  FakeEngine engine;
  // A body far over the text limit: had it been read, the failure would be the limit's.
  engine.body = std::string(http::TEXT_BODY_LIMIT + 1024, 'x');
  for (int status : {400, 404, 500}) {
    engine.status = status;
    auto result = engine_api_call(engine.port(), "Missing", Json::array());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "http://127.0.0.1:" + engine.port() + "/api/Missing: status code " +
                                  std::to_string(status));
  }
}

TEST(EngineApiCall, BodyOverTheLimitFails) {
  FakeEngine engine;
  // The result string alone is as long as the limit, so the whole body is over it.
  engine.body = "{\"result\":\"" + std::string(http::TEXT_BODY_LIMIT, 'x') + "\"}";
  auto result = engine_api_call(engine.port(), "f", Json::array());
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("10485760"), std::string::npos) << result.error();
}

/// The client's text with the time it took ("after 6 ms") left out: two tries differ in it.
std::string without_elapsed_time(const std::string& text) {
  // Static, so the pattern is compiled once; only "after <digits> ms" is rewritten.
  static const std::regex elapsed("after [0-9]+ ms");
  return std::regex_replace(text, elapsed, "after … ms");
}

TEST(EngineApiCall, UnusablePortsFailWithTheClientsText) {
  // A closed port, a non-numeric port and one with a leading space each fail with the same text as
  // a direct POST to the same address, apart from the elapsed time.
  for (const std::string& port : {closed_port(), std::string("abc"), std::string(" 1")}) {
    auto expected = http::send_text({.method = "POST", .url = engine_address(port, "/api/f")},
                                    http::StatusRule::FailFrom400);
    ASSERT_FALSE(expected);
    auto result = engine_api_call(port, "f", Json::array());
    ASSERT_FALSE(result);
    EXPECT_EQ(without_elapsed_time(result.error()), without_elapsed_time(expected.error())) << port;
  }
}

/// A dispatcher that records what it was offered and answers as told.
struct ScriptedDispatcher {
  std::mutex m;
  // Each offer as name, arguments and port, in call order.
  std::vector<std::tuple<std::string, Json, std::string>> offered;
  // Declines by default, which sends every call on to the engine.
  std::function<DispatchOutcome(std::string_view)> answer = [](std::string_view) {
    return DispatchOutcome::declined();
  };
  // The returned function captures this, so the dispatcher must outlive every call that can use
  // it. Offers are recorded under the lock because calls may run on other threads.
  AccountsDispatch fn() {
    return [this](std::string_view name, const Json& args, std::string_view port) {
      {
        std::lock_guard l(m);
        offered.emplace_back(std::string(name), args, std::string(port));
      }
      return answer(name);
    };
  }
};

// An ok or err outcome from the dispatcher ends the call without any engine request.
TEST(ApiBlockingCall, TheDispatcherAnswersFirst) {
  FakeEngine engine;
  engine.body = R"({"result":"motor"})";
  ScriptedDispatcher d;
  d.answer = [](std::string_view name) {
    if (name == "list_accounts") return DispatchOutcome::ok(Json::array({"cuenta"}));
    if (name == "remove_account") return DispatchOutcome::err("no se pudo guardar");
    return DispatchOutcome::declined();
  };
  auto ok = api_blocking_call(engine.port(), "list_accounts", Json::array(), d.fn());
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, Json::array({"cuenta"}));
  auto err = api_blocking_call(engine.port(), "remove_account", Json::array({"u"}), d.fn());
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error(), "no se pudo guardar");
  EXPECT_TRUE(engine.seen().empty());

  // Declined: the engine gets "[]", the dispatcher saw the value as it was given.
  auto declined = api_blocking_call(engine.port(), "play", Json({{"b", 1}}), d.fn());
  ASSERT_TRUE(declined);
  EXPECT_EQ(*declined, "motor");
  ASSERT_EQ(engine.seen().size(), 1u);
  EXPECT_EQ(engine.seen()[0].body, "[]");
  EXPECT_EQ(d.offered.back(),
            std::make_tuple(std::string("play"), Json({{"b", 1}}), engine.port()));
}

/// One page call of "api" through `api_command`, answered into a recorder.
RecordingResponder::Answer call_api(const Json& args,
                                    std::optional<AccountsDispatch> dispatch = std::nullopt) {
  // Shared, so the call can keep the responder after this function has handed it on.
  auto responder = std::make_shared<RecordingResponder>();
  PageCall call{"api", args, responder};
  if (dispatch) {
    api_command(std::move(call), *dispatch);
  } else {
    api_command(std::move(call), [](std::string_view, const Json&, std::string_view) {
      return DispatchOutcome::declined();
    });
  }
  auto answer = responder->wait();
  // Each call must answer exactly once: neither never nor twice.
  EXPECT_EQ(answer.times, 1);
  return answer;
}

/// ENGINE_PORT set for the life of the value.
struct PortSet {
  explicit PortSet(const std::string& port) {
    // Reset before setting, so a port left by another test cannot interfere, and reset again on
    // destruction.
    reset_for_test(ENGINE_PORT);
    ENGINE_PORT.set(port);
  }
  ~PortSet() { reset_for_test(ENGINE_PORT); }
};

// Decoding comes before the port check, so with no port set a bad argument still gets the decoding
// error. It names "name" when that key is missing or holds no string, and "args" when that key is
// missing.
TEST(ApiCommand, ArgumentsAreDecodedFirst) {
  reset_for_test(ENGINE_PORT);
  struct Case {
    Json args;
    std::string key;
  };
  const std::vector<Case> cases = {
      {Json(nullptr), "name"},
      {Json::array({"list_accounts", Json::array()}), "name"},
      {Json("list_accounts"), "name"},
      {Json({{"args", Json::array()}}), "name"},
      {Json({{"name", 5}, {"args", Json::array()}}), "name"},
      {Json({{"name", nullptr}, {"args", Json::array()}}), "name"},
      {Json({{"name", "list_accounts"}}), "args"},
  };
  for (const auto& c : cases) {
    auto answer = call_api(c.args);
    EXPECT_FALSE(answer.resolved);
    ASSERT_TRUE(answer.value.is_string()) << answer.value;
    std::string text = answer.value.get<std::string>();
    EXPECT_TRUE(text.starts_with("argumento no válido para el comando api: ")) << text;
    EXPECT_NE(text.find("clave " + c.key), std::string::npos) << text;
  }
}

// While no port is set, every call fails with the same text before the name check or the
// dispatcher runs.
TEST(ApiCommand, EveryCallFailsWhileTheEngineIsOpening) {
  reset_for_test(ENGINE_PORT);
  ScriptedDispatcher d;
  for (const char* name : {"list_accounts", "ms_browser", "", "a-b", "_x", "echo"}) {
    auto answer = call_api({{"name", name}, {"args", Json::array()}}, d.fn());
    EXPECT_FALSE(answer.resolved);
    EXPECT_EQ(answer.value, "el launcher todavía está abriendo") << name;
  }
  EXPECT_TRUE(d.offered.empty());
}

// Once a port is set, invalid names fail before the dispatcher or the engine sees them.
TEST(ApiCommand, InvalidNamesFailOnceThePortIsKnown) {
  FakeEngine engine;
  PortSet port(engine.port());
  ScriptedDispatcher d;
  for (const char* name : {"", "_private", "a-b", "a.b", "a b", "a/b", "acción", "../x"}) {
    auto answer = call_api({{"name", name}, {"args", Json::array()}}, d.fn());
    EXPECT_FALSE(answer.resolved);
    EXPECT_EQ(answer.value, "función no válida") << name;
  }
  EXPECT_TRUE(d.offered.empty());
  EXPECT_TRUE(engine.seen().empty());
}

TEST(ApiCommand, ResolvesWithTheValueAndRejectsWithTheText) {
  FakeEngine engine;
  PortSet port(engine.port());
  engine.body = R"({"result":{"z":1,"a":[true]}})";
  auto ok = call_api({{"name", "X1"}, {"args", Json::array({"uuid"})}});
  EXPECT_TRUE(ok.resolved);
  EXPECT_EQ(ok.value, Json({{"a", {true}}, {"z", 1}}));

  engine.body = R"({"error":"sin suerte"})";
  // Null arguments reach the engine as "[]".
  auto failed = call_api({{"name", "X1"}, {"args", nullptr}});
  EXPECT_FALSE(failed.resolved);
  EXPECT_EQ(failed.value, "sin suerte");
  ASSERT_EQ(engine.seen().size(), 2u);
  EXPECT_EQ(engine.seen()[0].body, R"(["uuid"])");
  EXPECT_EQ(engine.seen()[1].body, "[]");

  // The dispatcher gets the port exactly as set and the arguments as the page gave them.
  ScriptedDispatcher d;
  d.answer = [](std::string_view) { return DispatchOutcome::ok(Json(true)); };
  auto dispatched = call_api({{"name", "ms_browser_cancel"}, {"args", "no es lista"}}, d.fn());
  EXPECT_TRUE(dispatched.resolved);
  EXPECT_EQ(dispatched.value, true);
  ASSERT_EQ(d.offered.size(), 1u);
  EXPECT_EQ(d.offered[0],
            std::make_tuple(std::string("ms_browser_cancel"), Json("no es lista"), engine.port()));
}

TEST(ApiCommand, FailedJobNamesItsTask) {
  FakeEngine engine;
  PortSet port(engine.port());
  // A dispatcher that throws makes the task fail. The answer names the task by a decimal number
  // and carries the exception text.
  auto throws = [](std::string_view, const Json&, std::string_view) -> DispatchOutcome {
    throw std::runtime_error("se rompió");
  };
  auto answer = call_api({{"name", "f"}, {"args", Json::array()}}, throws);
  EXPECT_FALSE(answer.resolved);
  ASSERT_TRUE(answer.value.is_string());
  // "la tarea <number> falló: se rompió"
  std::string text = answer.value.get<std::string>();
  const std::string head = "la tarea ", tail = " falló: se rompió";
  ASSERT_TRUE(text.starts_with(head) && text.ends_with(tail)) << text;
  std::string number = text.substr(head.size(), text.size() - head.size() - tail.size());
  EXPECT_FALSE(number.empty());
  EXPECT_EQ(number.find_first_not_of("0123456789"), std::string::npos) << text;
  // The dispatcher threw before it could decline, so the engine got nothing.
  EXPECT_TRUE(engine.seen().empty());
}

TEST(ApiCommand, ManyCallsAtOnceAgainstASlowEngineAllAnswer) {
  test::TempDir dir;
  auto log = dir / "engine.log";
  auto child = spawn({.program = "python3",
                      .args = {(test::standin_dir() / "launcher.py").string(), "--tauri"},
                      .env = {{"QUORVEL_STANDIN_LOG", log.string()}},
                      .stdout_mode = Stdio::Null});
  ASSERT_TRUE(child) << child.error();
  auto start = test::wait_for_standin_record(
      log, [](const Json& r) { return json_member(r, "kind") == "start"; });
  PortSet port(std::to_string(json_member(start, "port").get<int>()));

  // All 256 calls are started before any answer is awaited, so they are in flight against the slow
  // engine together.
  constexpr int kCalls = 256;
  std::vector<std::shared_ptr<RecordingResponder>> responders;
  for (int i = 0; i < kCalls; ++i) {
    responders.push_back(std::make_shared<RecordingResponder>());
    api_command(PageCall{"api", {{"name", "slow"}, {"args", Json::array({1})}}, responders.back()},
                [](std::string_view, const Json&, std::string_view) {
                  return DispatchOutcome::declined();
                });
  }
  int resolved = 0;
  for (auto& r : responders) {
    auto answer = r->wait();
    // An answer counts only if it resolved with the expected "slow" value.
    if (answer.resolved && answer.value == "slow") ++resolved;
  }
  EXPECT_EQ(resolved, kCalls);
  (void)child->terminate(1);
}

}  // namespace
}  // namespace qvl
