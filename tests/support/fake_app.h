#pragma once
/// A fake application for tests: records every emitted event in order, answers resource and data
/// folders that the test chooses, and looks up windows that record the operations made on them.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/json.h"
#include "platform/result.h"
#include "platform/webview/app.h"

namespace qvl::test {

/// One `emit(event, payload)` as the fake received it.
struct RecordedEvent {
  std::string event;
  Json payload;
};

/// One operation on a fake window: "unminimize", "show", "set_focus" or "navigate" (with its
/// address as `arg`).
struct WindowCall {
  std::string op;
  std::string arg;
  bool operator==(const WindowCall&) const = default;
};

/// A window that records every operation and answers success, or the failure text the test set
/// for that operation.
class FakeWindow : public WindowCore {
 public:
  explicit FakeWindow(std::string label = "main") : label_(std::move(label)) {}

  std::string label() const override { return label_; }
  Done unminimize() override { return record("unminimize", ""); }
  Done show() override { return record("show", ""); }
  Done set_focus() override { return record("set_focus", ""); }
  Done navigate(const std::string& url) override { return navigate(url, nullptr); }
  Done navigate(const std::string& url, LoadFailed on_failure) override;

  /// Makes the operation `op` fail with `text` from now on.
  void fail_with(const std::string& op, const std::string& text);
  /// Fails the page load that the last `navigate` started, as the web view would; false when
  /// nothing watches that load.
  bool fail_load(const std::string& error);
  std::vector<WindowCall> calls() const;
  /// The addresses given to `navigate`, in order.
  std::vector<std::string> navigations() const;

 private:
  Done record(const std::string& op, const std::string& arg);

  const std::string label_;
  mutable std::mutex m_;
  std::vector<WindowCall> calls_;
  std::map<std::string, std::string> failures_;
  LoadFailed load_failed_;
};

/// An application core backed by the test: thread-safe, usable through an `AppHandle`.
///   auto fake = std::make_shared<FakeApp>();
///   AppHandle app(fake);
class FakeApp : public AppCore {
 public:
  Done emit(const std::string& event, const Json& payload) override;
  std::shared_ptr<WindowCore> window(const std::string& label) override;
  Result<std::filesystem::path> resource_dir() override;
  Result<std::filesystem::path> local_data_dir() override;

  /// Nothing set: the folder lookup fails with a framework-like text.
  void set_resource_dir(std::optional<std::filesystem::path> dir);
  void set_local_data_dir(std::optional<std::filesystem::path> dir);
  /// Makes every later `emit` fail with `text` (after recording the event).
  void fail_emits(std::optional<std::string> text);

  /// Adds (or replaces) a window found by `label`; gives it for inspection.
  std::shared_ptr<FakeWindow> add_window(const std::string& label = "main");
  void remove_window(const std::string& label);

  std::vector<RecordedEvent> events() const;
  /// The payloads of one event, in the order they were emitted.
  std::vector<Json> payloads(const std::string& event) const;
  /// Waits until `count` events of that name have been emitted; false when `patience` ran out
  /// first (a guard against a hang, not a measure).
  bool wait_for(const std::string& event, size_t count,
                std::chrono::milliseconds patience = std::chrono::seconds(60)) const;
  void clear_events();

 private:
  mutable std::mutex m_;
  mutable std::condition_variable cv_;
  std::vector<RecordedEvent> events_;
  std::optional<std::string> emit_failure_;
  std::optional<std::filesystem::path> resources_;
  std::optional<std::filesystem::path> local_data_;
  std::map<std::string, std::shared_ptr<FakeWindow>> windows_;
};

}  // namespace qvl::test
