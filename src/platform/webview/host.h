#pragma once
/// What a web-view host does for the shell, whatever web view sits under it (WebKitGTK here,
/// WebView2 on Windows): it makes a window from its configuration, serves the embedded assets
/// from the asset origin, runs the document scripts before a document's own, hands each page
/// call on with the address of the document that made it, posts answers and events back,
/// navigates, and carries out the seven window operations. The logic above it (page_bridge.h)
/// is the same for every host.
///
/// Everything here runs on the thread of the host's main loop.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/json.h"
#include "platform/result.h"
#include "platform/webview/app.h"
#include "platform/webview/events.h"

namespace qvl::webview {

/// One page call as the host received it, before anything has judged it.
struct HostPageCall {
  /// Which frame of the web view made it: events for that frame go back to it.
  uint64_t frame = 0;
  /// The address of the document that made the call, as the web view itself reports it.
  std::string document_url;
  std::string command;
  /// The call's argument object as JSON text.
  std::string args_json;
};

/// A host is made from its window's configuration and opens the window, its web view and the
/// configured address itself.
class WebViewHost {
 public:
  virtual ~WebViewHost() = default;

  virtual const WindowConfig& config() const = 0;
  /// Names the web view among the application's ones, for events.
  virtual uint64_t webview_id() const = 0;
  /// False once the window is gone.
  virtual bool alive() const = 0;
  /// Judges a calling document's address: the application's own asset origin, or remote.
  virtual PageOrigin origin_of(const std::string& document_url) const = 0;
  /// Loads an address relative to the asset origin ("index.html") or an absolute one.
  virtual Done navigate(const std::string& url) = 0;

  /// Posts one web view's share of an event flush, frames in emission order.
  virtual void post_events(std::span<const EventHub::Batch> batches) = 0;

  // The seven window operations.
  virtual Done minimize() = 0;
  virtual Done unminimize() = 0;
  virtual Done show() = 0;
  virtual Done set_focus() = 0;
  virtual Done close() = 0;
  /// Starts the system's move loop from the primary-button press under way.
  virtual Done start_dragging() = 0;
  virtual Done toggle_maximize() = 0;

  /// The framework's window queries that only the platform can answer ("window|inner_size",
  /// "window|primary_monitor", ...), for this window; none for a command the host lacks.
  virtual std::optional<Result<Json>> query(const std::string& command, const Json& args) {
    (void)command;
    (void)args;
    return std::nullopt;
  }
};

/// The document scripts every host runs, in this order, before a document's own scripts: the
/// window's metadata, the global script object (when the context has one), the drag regions.
/// A host puts its own page channel (`window.__quorvel_ipc`) before them where the web view
/// does not provide it.
std::vector<std::string> document_scripts(const AppContext& context, const std::string& label);

}  // namespace qvl::webview
