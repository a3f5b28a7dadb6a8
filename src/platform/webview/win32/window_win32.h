#pragma once
/// A window of the Windows side: its Win32 window (frameless, sized, centred and bounded as the
/// configuration says), what fills it, and the operations the shell and its pages use. What
/// fills it is the WebView2 web view, or a stand-in in tests.
#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/webview/app.h"
#include "platform/webview/host.h"

namespace qvl::webview::win32 {

/// The window's content: the web view in its client area, and the channel to its pages.
class WindowContent {
 public:
  virtual ~WindowContent() = default;
  /// The client area changed; the content fills `client`.
  virtual void place(RECT client) = 0;
  /// The window moved on the screen.
  virtual void window_moved() {}
  virtual void focus() {}
  /// Loads an absolute address.
  virtual Done navigate(const std::string& url) = 0;
  /// Posts a JSON message to the page of one frame (0: the top document).
  virtual Done post(uint64_t frame, const std::string& json) = 0;
};

/// `width` × `height` centred in `area`, kept inside it when it fits.
RECT centred_in(RECT area, int width, int height);

/// A length of the configuration (at 96 dots per inch) in pixels at `dpi`.
int scaled(double length, UINT dpi);

class Win32Window : public WindowCore,
                    public WebViewHost,
                    public std::enable_shared_from_this<Win32Window> {
 public:
  struct Callbacks {
    /// The window is gone (its Win32 window destroyed); once.
    std::function<void(Win32Window&)> destroyed;
    /// The session ends (log-off, shutdown): the process ends when this returns.
    std::function<void()> session_ending;
    /// How the calling document's address is judged.
    std::function<PageOrigin(const std::string&)> origin_of;
    /// Where relative addresses go.
    std::function<std::string(const std::string&)> resolve_url;
  };

  Win32Window(WindowConfig config, uint64_t webview_id, Callbacks callbacks)
      : config_(std::move(config)), webview_id_(webview_id), callbacks_(std::move(callbacks)) {}
  ~Win32Window() override;

  /// On the window thread: makes the Win32 window, hidden until `show`.
  Done create();
  void set_content(std::unique_ptr<WindowContent> content);
  WindowContent* content() const { return content_.get(); }
  HWND hwnd() const { return hwnd_; }

  // WindowCore (any thread).
  std::string label() const override { return config_.label; }
  Done unminimize() override;
  Done show() override;
  Done set_focus() override;
  Done navigate(const std::string& url) override;
  Done navigate(const std::string& url, LoadFailed on_failure) override;

  // WebViewHost (window thread).
  const WindowConfig& config() const override { return config_; }
  uint64_t webview_id() const override { return webview_id_; }
  bool alive() const override { return hwnd_ != nullptr; }
  PageOrigin origin_of(const std::string& document_url) const override;
  void post_events(std::span<const EventHub::Batch> batches) override;
  Done minimize() override;
  Done close() override;
  Done start_dragging() override;
  Done toggle_maximize() override;

  /// The content reports its top-level navigations, for `navigate`'s failure callback.
  void navigation_starting(uint64_t navigation);
  void navigation_completed(uint64_t navigation, bool success, const std::string& error_text);

 private:
  static LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
  /// What the shell's calls run on the window thread.
  Done on_window_thread(std::function<Done(Win32Window&)> job);
  UINT dpi() const;
  void place_content();

  const WindowConfig config_;
  const uint64_t webview_id_;
  Callbacks callbacks_;
  HWND hwnd_ = nullptr;
  std::unique_ptr<WindowContent> content_;
  LoadFailed load_failed_;
  /// The navigation that `navigate` started, once the content has named it.
  std::optional<uint64_t> watched_;
  bool watching_ = false;
};

}  // namespace qvl::webview::win32
