#pragma once
/// The shell's side of the pages, the same over every web-view host: the permission decision on
/// each page call, the routing of a call to the framework's own commands or to the
/// application's handler, and the delivery of events to the pages that listen.
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/webview/app.h"
#include "platform/webview/events.h"
#include "platform/webview/host.h"

namespace qvl::webview {

/// The application's windows, as the bridge reaches them.
class HostDirectory {
 public:
  virtual ~HostDirectory() = default;
  virtual std::shared_ptr<WebViewHost> find(const std::string& label) = 0;
  /// Every window, ordered by label.
  virtual std::vector<std::shared_ptr<WebViewHost>> hosts() = 0;
};

class PageBridge {
 public:
  /// The application's own commands; true when it took the call (and will answer it).
  using AppCommands = std::function<bool(PageCall&)>;

  PageBridge(const AppContext& context, EventHub& events, HostDirectory& windows)
      : context_(context), events_(events), windows_(windows) {}

  /// Judges the call by the calling document's address and the caller's labels, then runs the
  /// framework command ("<family>|<command>") or hands it to `app`; every way ends in exactly
  /// one answer through `responder` (the application's handler answers what it took).
  void handle_call(WebViewHost& caller, const HostPageCall& call,
                   const std::shared_ptr<Responder>& responder, const AppCommands& app);

  /// The frame shows another document or is gone: its listeners go.
  void frame_reset(WebViewHost& host, uint64_t frame) {
    events_.forget_frame(host.webview_id(), frame);
  }

  /// Hands every queued emission to the windows whose pages listen, one post per web view.
  void flush_events();

 private:
  Result<Json> run_framework_command(WebViewHost& caller, uint64_t frame,
                                     const std::string& command, const Json& args);

  /// Whether `caller`'s document at `url` may call `command`, remembered for the last document
  /// that called from each web view: the answer follows from the address, the labels and the
  /// fixed tables alone, so a web view's calls skip the address parse and the pattern match until
  /// its document's address changes.
  bool allowed(WebViewHost& caller, const std::string& url, const std::string& command);

  struct DocumentDecisions {
    std::string url;
    std::string label;
    PageOrigin origin;
    std::unordered_map<std::string, bool> by_command;
  };

  const AppContext& context_;
  EventHub& events_;
  HostDirectory& windows_;
  std::unordered_map<uint64_t, DocumentDecisions> decisions_;  // by web view
};

/// The framework's own version, answered to pages that ask for it.
inline constexpr std::string_view FRAMEWORK_VERSION = "1.0.0";

}  // namespace qvl::webview
