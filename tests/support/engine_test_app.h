#pragma once
/// Helpers of the engine manager's tests: the fake application with the engine's state, a
/// recorder for the answers of page calls, and the stand-in engine of tests/engine_standin.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/backend.h"
#include "fake_app.h"
#include "platform/json.h"
#include "platform/result.h"
#include "platform/webview/app.h"
#include "test_support.h"

namespace qvl::test {

/// How long a test waits for something that should come at once before it gives up; only a
/// guard against a hang, never a measure.
inline constexpr auto ENGINE_TEST_PATIENCE = std::chrono::seconds(60);

/// The shared fake application with what the engine manager expects of the real one: the
/// managed Backend and window "main".
struct EngineApp {
  EngineApp() { app->states().put(std::make_shared<Backend>()); }
  Backend& backend() { return app->states().get<Backend>(); }
  /// Whether an engine child is held; stops it when `stop` is set.
  bool holds_child(bool stop = false) {
    auto guard = backend().engine_child.lock();
    if (guard.broken() || !guard->has_value()) return false;
    if (stop) (void)(*guard)->terminate(1);
    return true;
  }

  std::shared_ptr<FakeApp> app = std::make_shared<FakeApp>();
  std::shared_ptr<FakeWindow> main = app->add_window("main");
  AppHandle handle{app};
  Window window{main};
};

/// The answer of one page call, waited for from the test's thread.
class RecordingResponder : public Responder {
 public:
  void resolve(const Json& value) override { settle(true, value); }
  void reject(const Json& value) override { settle(false, value); }

  struct Answer {
    bool resolved = false;
    Json value;
    int times = 0;
  };
  /// Waits for the answer; fails the test when none came within `patience`.
  Answer wait(std::chrono::milliseconds patience = ENGINE_TEST_PATIENCE) {
    std::unique_lock l(m_);
    bool came = cv_.wait_for(l, patience, [&] { return answer_.times > 0; });
    EXPECT_TRUE(came) << "the page call was never answered";
    return answer_;
  }

 private:
  void settle(bool resolved, const Json& value) {
    {
      std::lock_guard l(m_);
      if (answer_.times++ == 0) {
        answer_.resolved = resolved;
        answer_.value = value;
      }
    }
    cv_.notify_all();
  }
  std::mutex m_;
  std::condition_variable cv_;
  Answer answer_;
};

/// The folder of the stand-in engine's sources (its launcher.py).
inline std::filesystem::path standin_dir() {
  return std::filesystem::path(QUORVEL_SOURCE_DIR) / "tests" / "engine_standin";
}

/// Reads the stand-in engine's JSON-lines log; lines cut short by a writer are skipped.
inline std::vector<Json> read_standin_log(const std::filesystem::path& log) {
  std::vector<Json> out;
  std::string text = read_file(log);
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) break;
    auto line = parse_json(std::string_view(text).substr(pos, end - pos));
    if (line) out.push_back(std::move(*line));
    pos = end + 1;
  }
  return out;
}

/// Waits until the log holds a record for which `match` is true; gives it, or null.
inline Json wait_for_standin_record(const std::filesystem::path& log,
                                    const std::function<bool(const Json&)>& match) {
  auto give_up = std::chrono::steady_clock::now() + ENGINE_TEST_PATIENCE;
  while (std::chrono::steady_clock::now() < give_up) {
    for (const auto& r : read_standin_log(log))
      if (match(r)) return r;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ADD_FAILURE() << "no such record in " << log;
  return nullptr;
}

}  // namespace qvl::test
