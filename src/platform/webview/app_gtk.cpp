/// The application core: its windows, the run events it delivers, and the way out of the loop.
#include "platform/webview/app_gtk.h"

#include <cstdio>
#include <cstdlib>

#include "platform/webview/main_thread.h"

namespace qvl::webview {

// The hub's wake-up callback posts flush_events to the main loop, so an event emitted on any
// thread reaches pages on the main thread. events_ is declared before bridge_, so the hub already
// exists when the bridge is given *events_.
GtkAppCore::GtkAppCore()
    : events_(std::make_unique<EventHub>([this] { post_to_main([this] { flush_events(); }); })),
      bridge_(context_, *events_, *this) {}

Done GtkAppCore::emit(const std::string& event, const Json& payload) {
  // A default-built target, for an event meant for every page.
  return events_->emit(EventTarget{}, event, payload);
}

std::shared_ptr<WindowCore> GtkAppCore::window(const std::string& label) {
  return find_window(label);
}

// Null for an unknown label; get_window turns that into no window.
std::shared_ptr<GtkWindowCore> GtkAppCore::find_window(const std::string& label) {
  std::lock_guard l(windows_m_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

std::vector<std::string> GtkAppCore::window_labels() {
  std::lock_guard l(windows_m_);
  std::vector<std::string> labels;
  for (const auto& [label, w] : windows_) labels.push_back(label);
  return labels;
}

std::vector<std::shared_ptr<WebViewHost>> GtkAppCore::hosts() {
  std::lock_guard l(windows_m_);
  std::vector<std::shared_ptr<WebViewHost>> out;
  for (const auto& [label, w] : windows_) out.push_back(w);
  return out;
}

void GtkAppCore::deliver(RunEvent event) {
  if (!on_event_) return;
  AppHandle h = handle();
  on_event_(h, event);
}

// Each window is put in the map before create runs, so a lookup by its label finds it during
// creation. Ids count up from 1, one per window.
void GtkAppCore::start() {
  for (const WindowConfig& config : context_.config.windows) {
    auto w = std::make_shared<GtkWindowCore>(*this, config, next_webview_id_++);
    {
      std::lock_guard l(windows_m_);
      windows_[config.label] = w;
    }
    w->create(web_context());
  }
  if (setup_) {
    AppHandle h = handle();
    // An exception from the hook is treated like a returned failure. std::_Exit skips destructors
    // and exit handlers, so output is flushed first and the process ends with code 1.
    Done r = [&]() -> Done {
      try {
        return setup_(h);
      } catch (const std::exception& e) {
        return fail(e.what());
      }
    }();
    if (!r) {
      std::fprintf(stderr, "%s\n", r.error().c_str());
      flush_output();
      std::_Exit(1);
    }
  }
}

void GtkAppCore::window_destroyed(GtkWindowCore& window) {
  events_->remove_webview(window.webview_id());
  bool none_left;
  {
    std::lock_guard l(windows_m_);
    auto it = windows_.find(window.label());
    // The entry is erased only if it holds this same object, so another window already stored
    // under the label stays.
    if (it != windows_.end() && it->second.get() == &window) windows_.erase(it);
    none_left = windows_.empty();
  }
  // The loop is left when "main" closes or when no window is left.
  if (window.label() == "main" || none_left) request_exit();
}
}  // namespace qvl::webview
