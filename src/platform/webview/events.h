#pragma once
/// Events for pages: who listens where, and the queue that carries emissions from any thread to
/// the main loop, where they are handed to the pages in batches, in the order they were emitted.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/json.h"
#include "platform/result.h"

namespace qvl::webview {

/// Where an event goes (when emitted) or what a listener accepts (when listening).
struct EventTarget {
  enum class Kind { Any, AnyLabel, App, Window, Webview, WebviewWindow };
  Kind kind = Kind::Any;
  std::string label;
};

/// A text label, or an object {kind, label}; null or absent means Any.
Result<EventTarget> parse_event_target(const Json& value);

/// Letters, digits and "-", "/", ":", "_"; not empty.
bool valid_event_name(std::string_view name);

class EventHub {
 public:
  /// One frame's share of a flush: a JSON array of [event, payload] pairs.
  struct Batch {
    uint64_t webview = 0;
    uint64_t frame = 0;
    std::string json;
  };
  using InProcessListener = std::function<void(const std::string& event, const Json& payload)>;

  /// `wake` asks for a `flush` on the main loop; it is called when the queue stops being empty.
  explicit EventHub(std::function<void()> wake) : wake_(std::move(wake)) {}

  void add_webview(uint64_t webview, std::string window_label, std::string webview_label);
  void remove_webview(uint64_t webview);
  /// A page listens; returns the listener's id.
  uint64_t listen(uint64_t webview, uint64_t frame, std::string event, EventTarget target);
  /// Removes a listener, only when it belongs to the same frame; unknown ids are no error.
  void unlisten(uint64_t webview, uint64_t frame, uint64_t id);
  /// The frame shows a new document (or is gone): its listeners go.
  void forget_frame(uint64_t webview, uint64_t frame);
  uint64_t listen_in_process(std::string event, InProcessListener listener);

  /// Queues one emission; safe from any thread.
  Done emit(const EventTarget& target, const std::string& event, const Json& payload);

  /// On the main loop: takes every queued emission, hands the pages' batches to `send`, then
  /// calls the in-process listeners, each in emission order.
  void flush(const std::function<void(std::vector<Batch>&)>& send);

 private:
  struct Listener {
    uint64_t id;
    uint64_t webview;
    uint64_t frame;
    EventTarget target;
  };
  struct Webview {
    std::string window_label;
    std::string webview_label;
  };
  struct Emission {
    EventTarget target;
    std::string event;
    Json payload;
  };

  bool reaches(const EventTarget& emitted, const Webview& view) const;
  static bool accepts(const EventTarget& listening, const EventTarget& emitted);

  std::function<void()> wake_;

  std::mutex queue_m_;
  std::vector<Emission> queue_;

  std::mutex m_;
  uint64_t next_id_ = 1;
  std::map<uint64_t, Webview> webviews_;
  std::unordered_map<std::string, std::vector<Listener>> listeners_;
  std::unordered_map<std::string, std::vector<std::pair<uint64_t, InProcessListener>>> in_process_;
};

}  // namespace qvl::webview
