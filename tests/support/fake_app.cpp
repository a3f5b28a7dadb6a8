/*
 * Implements the fake application and window declared in fake_app.h. Each object guards its own
 * state with its own mutex m_. A window logs every operation and then answers success or the
 * failure text set for that operation. navigate keeps the load-failure callback that fail_load
 * fires at most once. The app logs every event, wakes wait_for through cv_, and fails folder
 * lookups whose folder the test left unset.
 */
#include "fake_app.h"

namespace qvl::test {

void FakeWindow::fail_with(const std::string& op, const std::string& text) {
  std::lock_guard l(m_);
  failures_[op] = text;
}

Done FakeWindow::navigate(const std::string& url, LoadFailed on_failure) {
  // record takes m_ itself, so it runs before the lock here; calling it under the lock would
  // deadlock on the non-recursive mutex. A failed navigate keeps no callback, so fail_load then
  // returns false.
  auto done = record("navigate", url);
  std::lock_guard l(m_);
  load_failed_ = done ? std::move(on_failure) : nullptr;
  return done;
}

bool FakeWindow::fail_load(const std::string& error) {
  LoadFailed report;
  {
    std::lock_guard l(m_);
    // The callback is taken out under the lock and run after unlocking, so it may call back into
    // the window. Clearing it makes a second fail_load return false.
    report = std::move(load_failed_);
    load_failed_ = nullptr;
  }
  if (!report) return false;
  report(error);
  return true;
}

std::vector<WindowCall> FakeWindow::calls() const {
  std::lock_guard l(m_);
  return calls_;
}

std::vector<std::string> FakeWindow::navigations() const {
  std::lock_guard l(m_);
  std::vector<std::string> out;
  for (const auto& c : calls_)
    if (c.op == "navigate") out.push_back(c.arg);
  return out;
}

Done FakeWindow::record(const std::string& op, const std::string& arg) {
  std::lock_guard l(m_);
  calls_.push_back({op, arg});
  // The call is logged before the configured failure is returned, so failed operations still
  // appear in calls().
  if (auto f = failures_.find(op); f != failures_.end()) return fail(f->second);
  return {};
}

Done FakeApp::emit(const std::string& event, const Json& payload) {
  std::optional<std::string> failure;
  {
    std::lock_guard l(m_);
    events_.push_back({event, payload});
    // The failure text is copied under the lock, and notify runs after unlocking. The event is
    // recorded even when the emit then fails.
    failure = emit_failure_;
  }
  cv_.notify_all();
  if (failure) return fail(*failure);
  return {};
}

std::shared_ptr<WindowCore> FakeApp::window(const std::string& label) {
  std::lock_guard l(m_);
  auto w = windows_.find(label);
  if (w == windows_.end()) return nullptr;
  return w->second;
}

Result<std::filesystem::path> FakeApp::resource_dir() {
  std::lock_guard l(m_);
  if (!resources_) return fail("no se encontró la carpeta de recursos");
  return *resources_;
}

Result<std::filesystem::path> FakeApp::local_data_dir() {
  std::lock_guard l(m_);
  if (!local_data_) return fail("no se encontró la carpeta de datos locales");
  return *local_data_;
}

void FakeApp::set_resource_dir(std::optional<std::filesystem::path> dir) {
  std::lock_guard l(m_);
  resources_ = std::move(dir);
}

void FakeApp::set_local_data_dir(std::optional<std::filesystem::path> dir) {
  std::lock_guard l(m_);
  local_data_ = std::move(dir);
}

void FakeApp::fail_emits(std::optional<std::string> text) {
  std::lock_guard l(m_);
  emit_failure_ = std::move(text);
}

std::shared_ptr<FakeWindow> FakeApp::add_window(const std::string& label) {
  // Built outside the lock. Replacing a label only drops the map's reference; a test still holding
  // the old window keeps it alive.
  auto w = std::make_shared<FakeWindow>(label);
  std::lock_guard l(m_);
  windows_[label] = w;
  return w;
}

void FakeApp::remove_window(const std::string& label) {
  std::lock_guard l(m_);
  windows_.erase(label);
}

std::vector<RecordedEvent> FakeApp::events() const {
  std::lock_guard l(m_);
  return events_;
}

std::vector<Json> FakeApp::payloads(const std::string& event) const {
  std::lock_guard l(m_);
  std::vector<Json> out;
  for (const auto& e : events_)
    if (e.event == event) out.push_back(e.payload);
  return out;
}

bool FakeApp::wait_for(const std::string& event, size_t count,
                       std::chrono::milliseconds patience) const {
  std::unique_lock l(m_);
  // Counts every matching event since the last clear_events, including those emitted before this
  // call.
  return cv_.wait_for(l, patience, [&] {
    size_t n = 0;
    for (const auto& e : events_) n += e.event == event;
    return n >= count;
  });
}

void FakeApp::clear_events() {
  std::lock_guard l(m_);
  events_.clear();
}

}  // namespace qvl::test
