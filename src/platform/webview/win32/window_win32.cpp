/*
 * Creates and drives the Win32 main window. A class whose window procedure only hands messages to
 * the default is registered once; `create` then builds a hidden window sized at the system DPI and
 * switches it to `window_proc`, which routes each message to the `Win32Window` stored in the
 * window's user data. Calls from any thread go through `on_window_thread`, while the `WebViewHost`
 * calls run on the window thread directly. The `WindowContent` fills the client area and is told
 * of size changes, moves and focus. `navigate` arms a watch that `navigation_starting` and
 * `navigation_completed` settle into at most one failure report, and WM_DESTROY clears the handle,
 * the content and any pending report before `destroyed` runs.
 */
#include "platform/webview/win32/window_win32.h"

#include <algorithm>

#include "platform/webview/main_thread.h"
#include "platform/win32_text.h"

namespace qvl::webview::win32 {
namespace {

constexpr wchar_t WINDOW_CLASS[] = L"QuorvelWindow";
/// Starts the system's move loop once the page call that asked for it has been answered.
constexpr UINT START_MOVE = WM_APP + 2;
/// WM_SYSCOMMAND's move with the mouse, as a press on a caption starts it.
constexpr WPARAM SC_MOVE_WITH_MOUSE = SC_MOVE | HTCAPTION;

/// No caption, no borders drawn; resizable and with the system menu's minimise and maximise, so
/// that the taskbar and the keyboard shortcuts treat it as any main window.
constexpr DWORD FRAMELESS_STYLE =
    WS_POPUP | WS_THICKFRAME | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_CLIPCHILDREN;

Done register_class() {
  // The static result is computed once per process, so a failed registration stays failed for
  // every later call. A class left registered by an earlier attempt still counts as success.
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = WINDOW_CLASS;
    // The icon of the executable's resource (group 32512), as the taskbar shows it.
    wc.hIcon = LoadIconW(wc.hInstance, MAKEINTRESOURCEW(32512));
    wc.hIconSm = wc.hIcon;
    // Until `create` replaces it, messages sent while the window is being made, including the
    // first WM_NCCALCSIZE, get the default frame handling.
    wc.lpfnWndProc = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
      return DefWindowProcW(h, m, w, l);
    };
    return RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  }();
  if (!registered) return fail("no se pudo registrar la clase de ventana: " + last_error_text());
  return {};
}

}  // namespace

RECT centred_in(RECT area, int width, int height) {
  LONG area_w = area.right - area.left, area_h = area.bottom - area.top;
  // Example: work area {0, 0, 1920, 1040} with 800 × 600 gives x = 560 and y = 220. With a width
  // of 2000, x would be -40, which the clamp below raises to 0. Only the left and top edges are
  // clamped.
  LONG x = area.left + (area_w - width) / 2;
  LONG y = area.top + (area_h - height) / 2;
  // Larger than the area: its top left corner stays visible.
  x = std::max(x, area.left);
  y = std::max(y, area.top);
  return RECT{x, y, x + width, y + height};
}

int scaled(double length, UINT dpi) {
  // The length is rounded to a whole number first, then MulDiv scales it with rounding. Example:
  // 800.0 at 144 dpi gives MulDiv(800, 144, 96) = 1200, and 100.4 at 120 dpi gives 100, then 125.
  return MulDiv(static_cast<int>(length + 0.5), static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI);
}

Win32Window::~Win32Window() {
  // Normally gone with its window on the window thread; the last owner may be any thread.
  content_.reset();
}

Done Win32Window::create() {
  if (auto r = register_class(); !r) return r;
  // The size comes from the system DPI, because the window's own DPI is not known before it
  // exists.
  UINT system_dpi = GetDpiForSystem();
  int width = scaled(config_.width, system_dpi), height = scaled(config_.height, system_dpi);
  RECT place{CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT + width, CW_USEDEFAULT + height};
  if (config_.center) {
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    // The primary monitor contains the point (0, 0). Its work area leaves out the taskbar.
    GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &monitor);
    place = centred_in(monitor.rcWork, width, height);
  }
  // WS_VISIBLE is in neither style, so the window stays hidden until `show`.
  DWORD style = config_.decorations ? WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN : FRAMELESS_STYLE;
  std::wstring title = wide_from_utf8(config_.title);
  hwnd_ =
      CreateWindowExW(WS_EX_APPWINDOW, WINDOW_CLASS, title.c_str(), style, place.left, place.top,
                      width, height, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (!hwnd_) return fail("no se pudo crear la ventana: " + last_error_text());
  // The pointer must be in the user data before the procedure is switched; otherwise `window_proc`
  // would see null and fall back to the default handling.
  SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  SetWindowLongPtrW(hwnd_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Win32Window::window_proc));
  // The frame goes now that the window procedure that removes it is in place.
  SetWindowPos(hwnd_, nullptr, place.left, place.top, width, height,
               SWP_FRAMECHANGED | SWP_NOZORDER | SWP_NOACTIVATE);
  return {};
}

void Win32Window::set_content(std::unique_ptr<WindowContent> content) {
  // Placed at once, so the new content fills the current client area without waiting for a
  // WM_SIZE.
  content_ = std::move(content);
  place_content();
}

UINT Win32Window::dpi() const {
  // GetDpiForWindow may give 0, and there is no handle before `create` or after WM_DESTROY; both
  // cases fall back to 96.
  UINT d = hwnd_ ? GetDpiForWindow(hwnd_) : 0;
  return d ? d : USER_DEFAULT_SCREEN_DPI;
}

void Win32Window::place_content() {
  if (!content_ || !hwnd_) return;
  RECT client{};
  GetClientRect(hwnd_, &client);
  content_->place(client);
}

Done Win32Window::on_window_thread(std::function<Done(Win32Window&)> job) {
  // The shared pointer keeps the object alive until the job has run. The `alive` check catches a
  // window that was destroyed between the call and the run.
  return run_on_main<Done>([self = shared_from_this(), job = std::move(job)]() -> Done {
    if (!self->alive()) return fail("la ventana ya no existe");
    return job(*self);
  });
}

Done Win32Window::unminimize() {
  return on_window_thread([](Win32Window& w) -> Done {
    if (IsIconic(w.hwnd_)) ShowWindow(w.hwnd_, SW_RESTORE);
    return {};
  });
}

Done Win32Window::show() {
  return on_window_thread([](Win32Window& w) -> Done {
    ShowWindow(w.hwnd_, SW_SHOW);
    return {};
  });
}

Done Win32Window::set_focus() {
  return on_window_thread([](Win32Window& w) -> Done {
    SetForegroundWindow(w.hwnd_);
    SetFocus(w.hwnd_);
    if (w.content_) w.content_->focus();
    return {};
  });
}

Done Win32Window::navigate(const std::string& url) {
  return navigate(url, nullptr);
}

Done Win32Window::navigate(const std::string& url, LoadFailed on_failure) {
  return on_window_thread([url, on_failure](Win32Window& w) mutable -> Done {
    if (!w.content_) return fail("la ventana no tiene página");
    // A new load replaces whatever the window was watching before.
    w.load_failed_ = std::move(on_failure);
    // The watch is armed only when a failure callback was given. `watched_` stays empty until the
    // content names the next navigation that starts.
    w.watching_ = static_cast<bool>(w.load_failed_);
    w.watched_.reset();
    // Without `resolve_url`, the address goes to the content unchanged.
    std::string target = w.callbacks_.resolve_url ? w.callbacks_.resolve_url(url) : url;
    return w.content_->navigate(target);
  });
}

void Win32Window::navigation_starting(uint64_t navigation) {
  // Only the first navigation that starts after `navigate` is taken. Example: after starting(7),
  // watched_ is 7, and starting(8) is ignored until the watch ends.
  if (watching_ && !watched_) watched_ = navigation;
}

void Win32Window::navigation_completed(uint64_t navigation, bool success,
                                       const std::string& error_text) {
  // Any completion other than the watched one is ignored. The state is cleared before the report
  // is posted, so a success ends the watch quietly.
  if (!watched_ || *watched_ != navigation) return;
  LoadFailed report = std::move(load_failed_);
  load_failed_ = nullptr;
  watched_.reset();
  watching_ = false;
  // Outside the web view's event: the report may well start another load.
  if (!success && report)
    post_to_main([report = std::move(report), error_text] { report(error_text); });
}

PageOrigin Win32Window::origin_of(const std::string& document_url) const {
  if (callbacks_.origin_of) return callbacks_.origin_of(document_url);
  // Without a callback, each address gets a `PageOrigin` of false with the address itself.
  return PageOrigin{false, document_url};
}

void Win32Window::post_events(std::span<const EventHub::Batch> batches) {
  if (!content_) return;
  for (const auto& b : batches)
    content_->post(b.frame, write_json_compact(Json{{"kind", "events"}, {"batch", b.json}}));
}

Done Win32Window::minimize() {
  if (!alive()) return fail("la ventana ya no existe");
  ShowWindow(hwnd_, SW_MINIMIZE);
  return {};
}

Done Win32Window::close() {
  if (!alive()) return fail("la ventana ya no existe");
  // This is posted rather than sent, so the caller returns first. The default handling of WM_CLOSE
  // then destroys the window, which reaches the WM_DESTROY case below.
  PostMessageW(hwnd_, WM_CLOSE, 0, 0);
  return {};
}

Done Win32Window::start_dragging() {
  if (!alive()) return fail("la ventana ya no existe");
  // The move follows the press that is under way; without one it would start on the next.
  if ((GetAsyncKeyState(GetSystemMetrics(SM_SWAPBUTTON) ? VK_RBUTTON : VK_LBUTTON) & 0x8000) == 0)
    return fail("no hay ninguna pulsación en curso");
  PostMessageW(hwnd_, START_MOVE, 0, 0);
  return {};
}

Done Win32Window::toggle_maximize() {
  if (!alive()) return fail("la ventana ya no existe");
  ShowWindow(hwnd_, IsZoomed(hwnd_) ? SW_RESTORE : SW_MAXIMIZE);
  return {};
}

LRESULT CALLBACK Win32Window::window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  // The user data is zero only after WM_DESTROY, so later messages such as WM_NCDESTROY get the
  // default handling.
  auto* self = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!self) return DefWindowProcW(hwnd, message, wparam, lparam);
  return self->handle(message, wparam, lparam);
}

LRESULT Win32Window::handle(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_NCCALCSIZE:
      // wparam is nonzero when the system asks where the client area lies inside the proposed
      // window rectangle. Returning 0 with rgrc[0] unchanged makes that whole rectangle the client
      // area.
      if (wparam && !config_.decorations) {
        // The client area is the whole window: no caption and no visible border. Maximised, the
        // system places the window's border outside the screen; the content stays inside.
        if (IsZoomed(hwnd_)) {
          auto* params = reinterpret_cast<NCCALCSIZE_PARAMS*>(lparam);
          UINT d = dpi();
          // The frame thickness is taken at the window's current DPI, so the inset stays right
          // after the window moves to a monitor with another scale.
          int frame_x =
              GetSystemMetricsForDpi(SM_CXFRAME, d) + GetSystemMetricsForDpi(SM_CXPADDEDBORDER, d);
          int frame_y =
              GetSystemMetricsForDpi(SM_CYFRAME, d) + GetSystemMetricsForDpi(SM_CXPADDEDBORDER, d);
          params->rgrc[0].left += frame_x;
          params->rgrc[0].right -= frame_x;
          params->rgrc[0].top += frame_y;
          params->rgrc[0].bottom -= frame_y;
        }
        return 0;
      }
      break;
    case WM_GETMINMAXINFO: {
      auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
      UINT d = dpi();
      // A minimum of zero or less leaves the system's own track size. Only minimums are set.
      if (config_.min_width > 0) info->ptMinTrackSize.x = scaled(config_.min_width, d);
      if (config_.min_height > 0) info->ptMinTrackSize.y = scaled(config_.min_height, d);
      return 0;
    }
    case WM_SIZE:
      place_content();
      return 0;
    case WM_MOVE:
      // The content is told so that its pop-ups can follow the window.
      if (content_) content_->window_moved();
      return 0;
    case WM_SETFOCUS:
      // Focus given to the window is passed on to the content, so typing reaches the page.
      if (content_) content_->focus();
      return 0;
    case WM_DPICHANGED: {
      const RECT* suggested = reinterpret_cast<const RECT*>(lparam);
      // Taking the suggested rectangle keeps the window's apparent size on the new monitor. The
      // resize that follows reaches WM_SIZE, which places the content again.
      SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top,
                   suggested->right - suggested->left, suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_ENDSESSION:
      // A zero wparam means the session is not ending after all.
      if (wparam && callbacks_.session_ending) callbacks_.session_ending();
      return 0;
    case START_MOVE:
      // Releasing the mouse capture keeps whoever holds it from taking the mouse during the move.
      // The default handling then runs the system's move loop, returning when the button is
      // released.
      ReleaseCapture();
      DefWindowProcW(hwnd_, WM_SYSCOMMAND, SC_MOVE_WITH_MOUSE, 0);
      return 0;
    case WM_DESTROY: {
      // This keeps the object alive while `destroyed` may drop its last owner.
      auto keep = shared_from_this();
      SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
      // With the handle null, `alive` is false, so every later window-thread call fails instead of
      // touching a dead handle.
      hwnd_ = nullptr;
      content_.reset();
      // A pending failure report is dropped, never called.
      load_failed_ = nullptr;
      if (callbacks_.destroyed) callbacks_.destroyed(*this);
      return 0;
    }
    default:
      break;
  }
  return DefWindowProcW(hwnd_, message, wparam, lparam);
}

}  // namespace qvl::webview::win32
