/*
 * Checks event names and targets, and carries emissions from any thread to page frames and
 * in-process listeners. EventHub holds two locks: `queue_m_` guards only the queue that `emit`
 * appends to, while `m_` guards the webviews, listeners and id counter. `flush`, on the main loop,
 * swaps the queue out, matches each emission to listeners under `m_`, and builds one JSON array
 * text per webview and frame. It hands those to `send` and runs the in-process listeners only
 * after every lock is released, so either may listen or emit again.
 */
#include "platform/webview/events.h"

#include <algorithm>

namespace qvl::webview {

// An object needs a "kind" from the table below, and only Any and App go without a string "label",
// which they then ignore; {"kind":"Window","label":"main"} gives Window with label "main".
Result<EventTarget> parse_event_target(const Json& value) {
  EventTarget t;
  if (value.is_null()) return t;
  if (value.is_string()) {
    t.kind = EventTarget::Kind::AnyLabel;
    t.label = value.get<std::string>();
    return t;
  }
  if (!value.is_object()) return fail("destino de evento no válido");
  const Json& kind = json_member(value, "kind");
  const Json& label = json_member(value, "label");
  static const std::pair<const char*, EventTarget::Kind> kinds[] = {
      {"Any", EventTarget::Kind::Any},         {"AnyLabel", EventTarget::Kind::AnyLabel},
      {"App", EventTarget::Kind::App},         {"Window", EventTarget::Kind::Window},
      {"Webview", EventTarget::Kind::Webview}, {"WebviewWindow", EventTarget::Kind::WebviewWindow},
  };
  if (!kind.is_string()) return fail("destino de evento no válido");
  auto it = std::find_if(std::begin(kinds), std::end(kinds),
                         [&](const auto& k) { return kind.get<std::string>() == k.first; });
  if (it == std::end(kinds)) return fail("destino de evento no válido");
  t.kind = it->second;
  if (t.kind != EventTarget::Kind::Any && t.kind != EventTarget::Kind::App) {
    if (!label.is_string()) return fail("destino de evento sin etiqueta");
    t.label = label.get<std::string>();
  }
  return t;
}

// Only ASCII letters and digits pass, so any non-ASCII byte makes the name invalid.
bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '/' || c == ':' || c == '_';
  });
}

void EventHub::add_webview(uint64_t webview, std::string window_label, std::string webview_label) {
  std::lock_guard l(m_);
  webviews_[webview] = Webview{std::move(window_label), std::move(webview_label)};
}

// Drops the webview's listeners in all of its frames; an event whose list becomes empty keeps its
// entry.
void EventHub::remove_webview(uint64_t webview) {
  std::lock_guard l(m_);
  webviews_.erase(webview);
  for (auto& [name, list] : listeners_)
    std::erase_if(list, [&](const Listener& x) { return x.webview == webview; });
}

// Ids come from one counter shared with `listen_in_process`, starting at 1; the event name is not
// checked here.
uint64_t EventHub::listen(uint64_t webview, uint64_t frame, std::string event, EventTarget target) {
  std::lock_guard l(m_);
  uint64_t id = next_id_++;
  listeners_[std::move(event)].push_back(Listener{id, webview, frame, std::move(target)});
  return id;
}

void EventHub::unlisten(uint64_t webview, uint64_t frame, uint64_t id) {
  std::lock_guard l(m_);
  for (auto& [name, list] : listeners_)
    std::erase_if(list, [&](const Listener& x) {
      return x.id == id && x.webview == webview && x.frame == frame;
    });
}

void EventHub::forget_frame(uint64_t webview, uint64_t frame) {
  std::lock_guard l(m_);
  for (auto& [name, list] : listeners_)
    std::erase_if(list,
                  [&](const Listener& x) { return x.webview == webview && x.frame == frame; });
}

uint64_t EventHub::listen_in_process(std::string event, InProcessListener listener) {
  std::lock_guard l(m_);
  uint64_t id = next_id_++;
  in_process_[std::move(event)].emplace_back(id, std::move(listener));
  return id;
}

// The wake goes out, outside the lock, only when the queue turns from empty to non-empty; later
// emits rely on that one wake until a flush swaps the queue out, after which the next emit wakes
// again.
Done EventHub::emit(const EventTarget& target, const std::string& event, const Json& payload) {
  if (!valid_event_name(event)) return fail("nombre de evento no válido: " + event);
  bool was_empty;
  {
    std::lock_guard l(queue_m_);
    was_empty = queue_.empty();
    queue_.push_back(Emission{target, event, payload});
  }
  if (was_empty && wake_) wake_();
  return {};
}

bool EventHub::reaches(const EventTarget& emitted, const Webview& view) const {
  using K = EventTarget::Kind;
  switch (emitted.kind) {
    case K::Any:
      return true;
    case K::App:
      return false;
    case K::AnyLabel:
      return emitted.label == view.window_label || emitted.label == view.webview_label;
    case K::Window:
      return emitted.label == view.window_label;
    case K::Webview:
      return emitted.label == view.webview_label;
    case K::WebviewWindow:
      // The webview and its window must both carry the one label.
      return emitted.label == view.window_label && emitted.label == view.webview_label;
  }
  return false;
}

// Kinds are not compared: a listener for Window "main" accepts an emission to Webview "main".
bool EventHub::accepts(const EventTarget& listening, const EventTarget& emitted) {
  if (listening.kind == EventTarget::Kind::Any || emitted.kind == EventTarget::Kind::Any)
    return true;
  return listening.label == emitted.label;
}

void EventHub::flush(const std::function<void(std::vector<Batch>&)>& send) {
  std::vector<Emission> emissions;
  {
    std::lock_guard l(queue_m_);
    emissions.swap(queue_);
  }
  if (emissions.empty()) return;

  struct Pending {
    size_t batch;
    size_t last_emission;
  };
  std::vector<Batch> batches;
  // `last_emission` starts at SIZE_MAX so that the first emission, index 0, is not taken for a
  // repeat.
  std::map<std::pair<uint64_t, uint64_t>, Pending> by_frame;
  std::vector<std::pair<const Emission*, std::vector<InProcessListener>>> in_process_calls;
  {
    std::lock_guard l(m_);
    for (size_t i = 0; i < emissions.size(); ++i) {
      const Emission& e = emissions[i];
      auto found = listeners_.find(e.event);
      if (found != listeners_.end()) {
        std::string entry;  // made once per emission, for every frame that gets it
        for (const Listener& x : found->second) {
          auto view = webviews_.find(x.webview);
          if (view == webviews_.end() || !reaches(e.target, view->second) ||
              !accepts(x.target, e.target))
            continue;
          auto [slot, fresh] = by_frame.try_emplace({x.webview, x.frame}, Pending{0, SIZE_MAX});
          if (fresh) {
            slot->second.batch = batches.size();
            batches.push_back(Batch{x.webview, x.frame, "["});
          }
          if (slot->second.last_emission == i) continue;  // a second listener in the same frame
          slot->second.last_emission = i;
          if (entry.empty())
            entry =
                "[" + write_json_compact(Json(e.event)) + "," + write_json_compact(e.payload) + "]";
          std::string& json = batches[slot->second.batch].json;
          // A batch starts as "[", so more than one character means it already holds an entry and
          // needs a comma.
          if (json.size() > 1) json += ',';
          json += entry;
        }
      }
      auto local = in_process_.find(e.event);
      if (local != in_process_.end() && !local->second.empty()) {
        std::vector<InProcessListener> fns;
        // Copied under the lock so that the calls below run without it.
        for (auto& [id, fn] : local->second) fns.push_back(fn);
        in_process_calls.emplace_back(&e, std::move(fns));
      }
    }
  }
  // Batches stay in the order each frame was first reached.
  for (auto& b : batches) b.json += ']';
  if (!batches.empty()) send(batches);
  // `e` points into `emissions`, which lives until this call returns.
  for (auto& [e, fns] : in_process_calls)
    for (auto& fn : fns) fn(e->event, e->payload);
}

}  // namespace qvl::webview
