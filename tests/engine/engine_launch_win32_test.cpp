// The engine launch, its api and its relay on Windows, against the native stand-in engine as
// the interpreter (a Linux python3 cannot be a piped child of a Windows program).
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "accounts_store_env.h"
#include "engine/api.h"
#include "engine/bootstrap.h"
#include "engine/engine_call.h"
#include "engine/engine_interface.h"
#include "engine/engine_port.h"
#include "engine_port_testing.h"
#include "engine_test_app.h"
#include "platform/path_text.h"
#include "platform/process.h"
#include "test_support.h"

namespace qvl {
namespace {

namespace fs = std::filesystem;
using test::EngineApp;

/// One launch of the stand-in engine through `launch_engine`, its switches set in this
/// process's environment (the child inherits it), the relay only recorded.
struct Launch {
  // Each switch is set through a ScopedEnv kept in scoped. It lasts for the whole Launch and is
  // undone when Launch is destroyed.
  explicit Launch(std::vector<std::pair<const char*, std::string>> env = {}) {
    reset_for_test(ENGINE_PORT);
    // The log path is appended so every launch writes its own engine.log in dir. It is converted
    // to UTF-8 text for the environment.
    env.emplace_back("QUORVEL_STANDIN_LOG", path_to_utf8(dir / "engine.log"));
    for (auto& [name, value] : env)
      scoped.emplace_back(std::make_unique<test::ScopedEnv>(name, value));
    // QUORVEL_STANDIN_ENGINE is itself the interpreter, so no wrapper script is written and the
    // switches reach it only through the inherited environment.
    result = launch_engine(e.handle, e.window, QUORVEL_STANDIN_ENGINE, test::standin_dir(),
                           [this](AppHandle, std::string port) {
                             std::lock_guard l(m);
                             relays.push_back(std::move(port));
                           });
  }
  ~Launch() {
    e.holds_child(true);
    reset_for_test(ENGINE_PORT);
  }
  std::vector<std::string> relay_ports() {
    std::lock_guard l(m);
    return relays;
  }
  std::string bound_port() {
    auto start = test::wait_for_standin_record(
        dir / "engine.log", [](const Json& r) { return json_member(r, "kind") == "start"; });
    return std::to_string(json_member(start, "port").get<int>());
  }

  test::TempDir dir;
  // Held by pointer so the vector can grow without moving the ScopedEnv objects.
  std::vector<std::unique_ptr<test::ScopedEnv>> scoped;
  EngineApp e;
  Done result;
  std::mutex m;
  std::vector<std::string> relays;
};

std::string page_address(const std::string& port) {
  return "http://127.0.0.1:" + port + "/index.html?bridge=1&tauri=1";
}

TEST(WindowsLaunchEngine, StartsTheEngineAndTurnsTheWindowToItsPage) {
  Launch l;
  ASSERT_TRUE(l.result) << l.result.error();
  std::string port = l.bound_port();
  EXPECT_EQ(ENGINE_PORT.get(), port);
  EXPECT_EQ(l.relay_ports(), std::vector<std::string>{port});
  EXPECT_EQ(l.e.main->navigations(), std::vector<std::string>{page_address(port)});

  auto who = engine_api_call(port, "whoami", Json::array());
  ASSERT_TRUE(who) << who.error();
  // path_to_utf8 and path_from_utf8 convert between filesystem paths and the UTF-8 text carried in
  // the engine's JSON.
  EXPECT_EQ((*who)["argv"],
            Json::array({path_to_utf8(test::standin_dir() / "launcher.py"), "--tauri"}));
  EXPECT_EQ(fs::path(path_from_utf8((*who)["cwd"].get<std::string>())),
            fs::canonical(test::standin_dir()));
  auto exe = current_exe();
  ASSERT_TRUE(exe);
  EXPECT_EQ((*who)["env"], Json({{"QUORVEL_TAURI_EXE", path_to_utf8(*exe)},
                                 {"PYTHONIOENCODING", "utf-8"},
                                 {"QUORVEL_PARENT_PID", std::to_string(current_pid())}}));
}

// mode is the QUORVEL_STANDIN_PORT_LINE value and also the test's name. error is checked only when
// navigated is false.
struct PortLineCase {
  const char* mode;
  bool navigated;
  std::string_view error;
};

class WindowsPortLine : public testing::TestWithParam<PortLineCase> {};

TEST_P(WindowsPortLine, HandShake) {
  const PortLineCase& c = GetParam();
  // Three lines come before the port line in every case, so each handshake must also skip earlier
  // output.
  Launch l({{"QUORVEL_STANDIN_PORT_LINE", c.mode}, {"QUORVEL_STANDIN_LINES_BEFORE", "3"}});
  if (c.navigated) {
    ASSERT_TRUE(l.result) << l.result.error();
    EXPECT_EQ(l.e.main->navigations(), std::vector<std::string>{page_address(l.bound_port())});
  } else {
    ASSERT_FALSE(l.result);
    EXPECT_EQ(l.result.error(), c.error);
    EXPECT_TRUE(l.e.main->navigations().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(StandIn, WindowsPortLine,
                         testing::Values(PortLineCase{"padded", true, ""},
                                         PortLineCase{"no_lf", true, ""},
                                         PortLineCase{"none", false, ENGINE_CLOSED_MESSAGE},
                                         PortLineCase{"empty", false, ENGINE_CLOSED_MESSAGE},
                                         PortLineCase{"lower", false, ENGINE_CLOSED_MESSAGE},
                                         PortLineCase{"not_utf8", false, ENGINE_OUTPUT_NOT_UTF8}),
                         [](const auto& info) { return std::string(info.param.mode); });

TEST(WindowsLaunchEngine, ApiCallsReachTheEngine) {
  Launch l;
  ASSERT_TRUE(l.result) << l.result.error();
  std::string port = l.bound_port();
  // The arguments mix a number, ASCII text and non-ASCII text, so the echo shows each one comes
  // back unchanged. 'fail' must come back as an error.
  auto echo = engine_api_call(port, "echo", Json::array({1, "dos", "ñ漢"}));
  ASSERT_TRUE(echo) << echo.error();
  EXPECT_EQ(*echo, Json::array({1, "dos", "ñ漢"}));
  auto failed = engine_api_call(port, "fail", Json::array({"sin suerte"}));
  ASSERT_FALSE(failed);
}

TEST(WindowsLaunchEngine, TheRelayBringsTheEnginesEventsToThePages) {
  reset_for_test(ENGINE_PORT);
  test::TempDir dir;
  // Set before EngineApp and launch_engine so the child inherits them. ScopedEnv restores them
  // when the test ends.
  test::ScopedEnv events("QUORVEL_STANDIN_EVENTS", std::string("[1,{\"b\":2,\"a\":1}]"));
  test::ScopedEnv hold("QUORVEL_STANDIN_EVENTS_HOLD", std::string("0.2"));
  EngineApp e;
  auto result = launch_engine(e.handle, e.window, QUORVEL_STANDIN_ENGINE, test::standin_dir());
  ASSERT_TRUE(result) << result.error();
  ASSERT_TRUE(e.app->wait_for("qvl", 2));
  auto got = e.app->payloads("qvl");
  EXPECT_EQ(got[0], 1);
  EXPECT_EQ(got[1], Json({{"a", 1}, {"b", 2}}));
  // The relay keeps running after the events, so the test takes the child and clears the port
  // itself.
  EXPECT_TRUE(e.holds_child(true));
  reset_for_test(ENGINE_PORT);
}

}  // namespace
}  // namespace qvl
