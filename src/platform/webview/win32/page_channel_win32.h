#pragma once
/// The page channel under WebView2: `window.__quorvel_ipc` made of the web view's own message
/// passing, and the shell's end of it. A page call travels as {"kind":"invoke","id","cmd","args"}
/// and is answered with {"kind":"reply","id","ok","value"}; event batches go as
/// {"kind":"events","batch"}; a document announces itself with {"kind":"hello"}, so that the
/// listeners of the document before it in the same frame go.
#include <cstdint>
#include <string>

#include "platform/webview/page_bridge.h"
#include "platform/webview/win32/window_win32.h"

namespace qvl::webview::win32 {

/// Defines `window.__quorvel_ipc` over `window.chrome.webview`; runs before the shared scripts.
std::string page_channel_script();

class PageChannel {
 public:
  PageChannel(PageBridge& bridge, PageBridge::AppCommands app)
      : bridge_(bridge), app_(std::move(app)) {}

  /// One message that the document at `document_url` in `frame` of `window` posted. Anything
  /// that is not a channel message is dropped.
  void receive(Win32Window& window, uint64_t frame, const std::string& document_url,
               const std::string& json);

 private:
  PageBridge& bridge_;
  PageBridge::AppCommands app_;
};

}  // namespace qvl::webview::win32
