#pragma once
/// A fake application for the engine manager's tests: records emitted events and navigations,
/// answers page calls into a recorder, and runs the stand-in engine of tests/engine_standin.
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
#include "platform/json.h"
#include "platform/result.h"
#include "platform/webview/app.h"
#include "test_support.h"

namespace qvl::test {

/// How long a test waits for something that should come at once before it gives up; only a
/// guard against a hang, never a measure.
inline constexpr auto ENGINE_TEST_PATIENCE = std::chrono::seconds(60);

struct Emitted {
  std::string event;
  Json payload;
};

class FakeEngineWindow : public WindowCore {
 public:
  std::string label() const override { return "main"; }
  Done unminimize() override { return {}; }
  Done show() override { return {}; }
  Done set_focus() override { return {}; }
  Done navigate(const std::string& url) override {
    std::lock_guard l(m_);
    navigations.push_back(url);
    if (navigate_failure) return fail(*navigate_failure);
    return {};
  }
  std::vector<std::string> navigated() {
    std::lock_guard l(m_);
    return navigations;
  }
  std::optional<std::string> navigate_failure;

 private:
  std::mutex m_;
  std::vector<std::string> navigations;
};

class FakeEngineApp : public AppCore {
 public:
  FakeEngineApp() { states().put(std::make_shared<Backend>()); }

  Done emit(const std::string& event, const Json& payload) override {
    {
      std::lock_guard l(m_);
      emitted_.push_back({event, payload});
    }
    cv_.notify_all();
    return {};
  }
  std::shared_ptr<WindowCore> window(const std::string& label) override {
    return label == "main" ? main_window : nullptr;
  }
  Result<std::filesystem::path> resource_dir() override {
    if (!resources) return fail("sin carpeta de recursos");
    return *resources;
  }
  Result<std::filesystem::path> local_data_dir() override {
    if (!local_data) return fail("sin carpeta de datos");
    return *local_data;
  }

  std::vector<Emitted> emitted() {
    std::lock_guard l(m_);
    return emitted_;
  }
  /// The payloads of one event, in the order they were emitted.
  std::vector<Json> payloads(const std::string& event) {
    std::lock_guard l(m_);
    std::vector<Json> out;
    for (const auto& e : emitted_)
      if (e.event == event) out.push_back(e.payload);
    return out;
  }
  /// Waits until `count` events of that name have been emitted; false when they never came.
  bool wait_for(const std::string& event, size_t count) {
    std::unique_lock l(m_);
    return cv_.wait_for(l, ENGINE_TEST_PATIENCE, [&] {
      size_t n = 0;
      for (const auto& e : emitted_) n += e.event == event;
      return n >= count;
    });
  }

  std::shared_ptr<FakeEngineWindow> main_window = std::make_shared<FakeEngineWindow>();
  std::optional<std::filesystem::path> resources;
  std::optional<std::filesystem::path> local_data;

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<Emitted> emitted_;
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
  /// Waits for the answer; fails the test when none came.
  Answer wait() {
    std::unique_lock l(m_);
    bool came = cv_.wait_for(l, ENGINE_TEST_PATIENCE, [&] { return answer_.times > 0; });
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
