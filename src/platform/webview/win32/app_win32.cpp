// The Windows side of the framework: the one-copy guard, the application's folders, the windows
// with their WebView2 web views, and the run loop with its exit event.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "platform/webview/app.h"
#include "platform/webview/main_thread.h"
#include "platform/webview/page_bridge.h"
#include "platform/webview/win32/asset_origin_win32.h"
#include "platform/webview/win32/folders_win32.h"
#include "platform/webview/win32/page_channel_win32.h"
#include "platform/webview/win32/single_instance_win32.h"
#include "platform/webview/win32/webview2_loader.h"
#include "platform/webview/win32/window_win32.h"
#include "platform/win32_text.h"

namespace qvl {

/// The exit code of a start that cannot show its window (no loader, no runtime, ...).
inline constexpr int NO_WINDOW_EXIT_CODE = 3;

namespace webview::win32 {
namespace {

// Every std::_Exit below is preceded by this, because _Exit is not required to flush C streams.
void flush_output() {
  std::fflush(stdout);
  std::fflush(stderr);
}

/// Says why the window cannot open, in a message box as well as on the error output, and ends.
[[noreturn]] void cannot_open(const std::string& title, const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  flush_output();
  // The text goes to stderr and is flushed before the box, which blocks until it is dismissed; an
  // empty product name gets a fixed fallback title.
  MessageBoxW(nullptr, wide_from_utf8(text).c_str(),
              wide_from_utf8(title.empty() ? "Quorvel Launcher" : title).c_str(),
              MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
  // Ends at once, with no destructors and no exit event.
  std::_Exit(NO_WINDOW_EXIT_CODE);
}

/// The WebView2 web view in a window's client area. It becomes usable once it is ready; a load
/// asked for before then starts at that moment.
class WebView2Content : public WindowContent {
 public:
  explicit WebView2Content(HWND parent) : parent_(parent) {}

  // Both attach and became_ready end in settle, so whichever of the two comes second sizes the
  // view and starts the pending load; their order does not matter.
  void attach(std::shared_ptr<webview2::WebView> view) {
    view_ = std::move(view);
    settle();
  }
  void became_ready() {
    ready_ = true;
    settle();
  }

  void place(RECT client) override {
    client_ = client;
    if (view_) (void)view_->set_bounds(client);
  }
  void window_moved() override {
    if (view_) (void)view_->parent_moved();
  }
  void focus() override {
    if (view_ && ready_) (void)view_->focus();
  }
  // Before the view is usable, only the latest address is kept, replacing any earlier one, and
  // success is returned at once; the result of that later load is discarded in settle.
  Done navigate(const std::string& url) override {
    if (!view_ || !ready_) {
      pending_url_ = url;
      return {};
    }
    return view_->navigate(url);
  }
  // Unlike navigate, posts are not queued: one made before the view is ready fails.
  Done post(uint64_t frame, const std::string& json) override {
    if (!view_ || !ready_) return fail("la vista web todavía no está lista");
    return view_->post_json(frame, json);
  }

 private:
  void settle() {
    if (!view_ || !ready_) return;
    // Takes the parent window's current client rectangle instead of using the stored one.
    GetClientRect(parent_, &client_);
    (void)view_->set_bounds(client_);
    // exchange empties pending_url_ before the load starts, so a later settle cannot start it a
    // second time.
    if (!pending_url_.empty()) (void)view_->navigate(std::exchange(pending_url_, std::string()));
  }

  HWND parent_;
  RECT client_{};
  std::shared_ptr<webview2::WebView> view_;
  bool ready_ = false;
  std::string pending_url_;
};

// Three outcomes: an unknown key gives 404 with a plain-text body; an entry that fails to
// decompress gives 500 with the error as body; otherwise the bytes are returned with the entry's
// own MIME type.
webview2::AssetReply asset_reply(const AssetTable& assets, const std::string& uri) {
  webview2::AssetReply reply;
  reply.mime = "text/plain; charset=utf-8";
  auto key = asset_key_of(uri);
  // An address outside the asset origin, or one with a bad escape, has no key and is answered like
  // an unknown asset.
  auto found = key ? assets.entries.find(*key) : assets.entries.end();
  if (found == assets.entries.end()) {
    reply.status = 404;
    reply.reason = "Not Found";
    reply.body = "no encontrado";
  } else if (auto bytes = decompress_asset(found->second)) {
    reply.body = std::move(*bytes);
    reply.mime = std::string(found->second.mime);
  } else {
    reply.status = 500;
    reply.reason = "Internal Server Error";
    reply.body = bytes.error();
  }
  return reply;
}

}  // namespace

class Win32AppCore : public AppCore,
                     public HostDirectory,
                     public std::enable_shared_from_this<Win32AppCore> {
 public:
  // Members are built in declaration order (events_, bridge_, channel_), so each exists before the
  // next takes a reference to it. Events raised on any thread are flushed by the bridge on the
  // window thread. shared_from_this needs the core to be owned by a shared_ptr, which AppBuilder's
  // make_shared provides.
  Win32AppCore()
      : events_(std::make_unique<EventHub>(
            [this] { post_to_main([this] { bridge_.flush_events(); }); })),
        bridge_(context_, *events_, *this),
        channel_(bridge_, [this](PageCall& call) {
          // With no invoke handler set, the channel is told the call was not handled.
          if (!invoke_handler_) return false;
          AppHandle h(shared_from_this());
          return invoke_handler_(h, call);
        }) {}

  Done emit(const std::string& event, const Json& payload) override {
    return events_->emit(EventTarget{}, event, payload);
  }
  std::shared_ptr<WindowCore> window(const std::string& label) override {
    return find_window(label);
  }
  Result<std::filesystem::path> resource_dir() override { return executable_folder(); }
  Result<std::filesystem::path> local_data_dir() override {
    return local_data_folder(context_.config.identifier);
  }

  std::shared_ptr<WebViewHost> find(const std::string& label) override {
    return find_window(label);
  }
  // Copies the windows under the lock, so callers iterate without holding it.
  std::vector<std::shared_ptr<WebViewHost>> hosts() override {
    std::lock_guard l(windows_m_);
    std::vector<std::shared_ptr<WebViewHost>> out;
    for (const auto& [label, w] : windows_) out.push_back(w);
    return out;
  }
  std::shared_ptr<Win32Window> find_window(const std::string& label) {
    std::lock_guard l(windows_m_);
    auto it = windows_.find(label);
    // An unknown label gives null.
    return it == windows_.end() ? nullptr : it->second;
  }

  void deliver(RunEvent event) {
    // Until run sets a handler, events are dropped.
    if (!on_event_) return;
    AppHandle h(shared_from_this());
    on_event_(h, event);
  }

  /// On the window thread, inside the loop: the web view's loader, the windows, the setup hook.
  void start();
  void window_destroyed(Win32Window& window);
  /// Leaves the run loop the way closing window "main" does; later calls change nothing.
  void request_exit() {
    // The atomic exchange lets only the first caller post WM_QUIT.
    if (!quitting_.exchange(true)) PostQuitMessage(0);
  }
  /// Delivers the exit event once and ends the process; a second caller waits for the first.
  [[noreturn]] void finish() {
    if (finishing_.exchange(true)) {
      // Parking forever instead of returning keeps the function noreturn; the first caller's _Exit
      // ends this thread along with the rest.
      for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    }
    deliver(RunEvent::Exit);
    flush_output();
    std::_Exit(0);
  }

  // Public so that AppBuilder::build and App::run can fill these in before start runs.
  AppContext context_;
  AppBuilder::SecondInstance second_instance_;
  AppBuilder::Setup setup_;
  AppBuilder::InvokeHandler invoke_handler_;
  std::function<void(AppHandle&, RunEvent)> on_event_;
  std::unique_ptr<InstanceGuard> guard_;

 private:
  void open_window(const webview2::Loader& loader, const WindowConfig& config,
                   const std::filesystem::path& user_data);

  std::unique_ptr<EventHub> events_;
  PageBridge bridge_;
  PageChannel channel_;
  std::mutex windows_m_;
  std::map<std::string, std::shared_ptr<Win32Window>> windows_;
  // Ids start at 1 and increase by one for each window opened; they identify the view to the event
  // hub.
  uint64_t next_webview_id_ = 1;
  std::atomic<bool> quitting_{false};
  std::atomic<bool> finishing_{false};
};

void Win32AppCore::start() {
  const std::string& title = context_.config.product_name;
  // Kept for the life of the process: the objects it hands out may call into it until the end.
  static std::optional<webview2::Loader> loader;
  // A missing loader, a runtime version that cannot be read or a missing data folder each end the
  // process through cannot_open, before any window exists.
  auto loaded = webview2::Loader::load();
  if (!loaded) cannot_open(title, loaded.error().text);
  loader = std::move(*loaded);
  if (auto version = loader->runtime_version(); !version) cannot_open(title, version.error().text);
  auto data = local_data_dir();
  if (!data) cannot_open(title, "No se encontró la carpeta de datos local: " + data.error());
  // All windows share one user data folder placed inside the local data folder.
  std::filesystem::path user_data = webview2::user_data_folder_in(*data);

  // Windows open in configuration order, and a failure in any of them ends the process, so setup
  // runs only once every window exists.
  for (const WindowConfig& config : context_.config.windows)
    open_window(*loader, config, user_data);

  if (setup_) {
    AppHandle h(shared_from_this());
    // An exception thrown by the hook becomes a failure; a failed setup prints its error and exits
    // with code 1, without the exit event.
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

void Win32AppCore::open_window(const webview2::Loader& loader, const WindowConfig& config,
                               const std::filesystem::path& user_data) {
  const std::string& title = context_.config.product_name;
  // The callbacks hold only a weak reference, so once the core is gone they do nothing.
  std::weak_ptr<Win32AppCore> weak_app = weak_from_this();
  Win32Window::Callbacks callbacks{
      .destroyed =
          [weak_app](Win32Window& w) {
            if (auto app = weak_app.lock()) app->window_destroyed(w);
          },
      // As closing the window does, so that the exit event still runs.
      .session_ending =
          [weak_app] {
            if (auto app = weak_app.lock()) app->finish();
          },
      .origin_of = [](const std::string& url) { return page_origin_of(url); },
      .resolve_url = [](const std::string& url) { return resolve_window_url(url); },
  };
  uint64_t id = next_webview_id_++;
  auto window = std::make_shared<Win32Window>(config, id, std::move(callbacks));
  // The id is taken before create; if create fails, the process ends anyway.
  if (auto made = window->create(); !made) cannot_open(title, made.error());
  {
    std::lock_guard l(windows_m_);
    // A second window with the same label replaces the first in the map; window_destroyed checks
    // identity, so the replaced window's destruction does not remove the new entry.
    windows_[config.label] = window;
  }
  events_->add_webview(id, config.label, config.label);

  auto owned = std::make_unique<WebView2Content>(window->hwnd());
  // The raw pointer stays usable while the window owns the content; the ready callback checks the
  // weak window before using it.
  WebView2Content* content = owned.get();
  window->set_content(std::move(owned));

  webview2::WebViewOptions options;
  options.parent = window->hwnd();
  options.user_data_folder = user_data;
  // The channel script is pushed ahead of the scripts for this label.
  options.document_scripts.push_back(page_channel_script());
  for (std::string& script : document_scripts(context_, config.label))
    options.document_scripts.push_back(std::move(script));
  options.asset_origin = std::string(ASSET_ORIGIN);

  std::weak_ptr<Win32Window> weak_window = window;
  webview2::WebViewCallbacks on;
  on.ready = [title, content, weak_window](webview2::Started<void> outcome) {
    if (!outcome) cannot_open(title, outcome.error().text);
    // A failed start ends the process; readiness reported for a window that is already gone is
    // ignored.
    if (weak_window.lock()) content->became_ready();
  };
  on.message = [this, weak_window](const webview2::PageMessage& m) {
    if (auto w = weak_window.lock()) channel_.receive(*w, m.frame, m.source, m.json);
  };
  // Each asset request is answered from the embedded table at the moment it arrives.
  on.serve_asset = [this](const std::string& uri) { return asset_reply(context_.assets, uri); };
  on.navigation_starting = [weak_window](uint64_t navigation, const std::string&) {
    if (auto w = weak_window.lock()) w->navigation_starting(navigation);
  };
  on.navigation_completed = [weak_window](uint64_t navigation, bool success,
                                          webview2::COREWEBVIEW2_WEB_ERROR_STATUS status) {
    auto w = weak_window.lock();
    if (!w) return;
    // A cancelled load was replaced by another one.
    if (!success && status == webview2::COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED) return;
    w->navigation_completed(navigation, success, webview2::web_error_text(status));
  };
  auto view = webview2::WebView::create(loader, std::move(options), std::move(on));
  if (!view) cannot_open(title, view.error().text);
  // The view is attached before navigating, so the load is only stored when the view is not ready
  // yet and settle starts it later.
  content->attach(std::move(*view));
  (void)content->navigate(resolve_window_url(config.url));
  // The window is shown only once its view exists and the first load has been asked for.
  ShowWindow(window->hwnd(), SW_SHOW);
  SetForegroundWindow(window->hwnd());
}

void Win32AppCore::window_destroyed(Win32Window& window) {
  events_->remove_webview(window.webview_id());
  bool none_left;
  {
    std::lock_guard l(windows_m_);
    auto it = windows_.find(window.label());
    // Erased only when the map still holds this very window.
    if (it != windows_.end() && it->second.get() == &window) windows_.erase(it);
    none_left = windows_.empty();
  }
  // Example: closing "settings" while "main" stays open keeps the loop running; closing "main", or
  // the last window whatever its label, asks the loop to end.
  if (window.label() == "main" || none_left) request_exit();
}

}  // namespace webview::win32

using webview::win32::Win32AppCore;

struct App::Impl {
  std::shared_ptr<Win32AppCore> core;
};

AppBuilder::AppBuilder() : core_(std::make_shared<Win32AppCore>()) {}

// The core already exists from the constructor; build copies the context and hooks into it before
// any of them can run.
Result<App> AppBuilder::build(AppContext context) {
  auto core = std::static_pointer_cast<Win32AppCore>(core_);
  core->context_ = std::move(context);
  core->setup_ = setup_;
  core->invoke_handler_ = invoke_handler_;
  core->second_instance_ = second_instance_;

  // Without a second-instance hook, no guard is taken and any number of copies may run.
  if (second_instance_) {
    std::weak_ptr<Win32AppCore> weak = core;
    auto claim = webview::win32::InstanceGuard::claim(
        core->context_.config.identifier, webview::win32::own_start(),
        [weak](webview::SecondStart start) {
          // To the window thread, where the windows' operations run.
          webview::post_to_main([weak, start = std::move(start)] {
            auto app = weak.lock();
            if (!app || !app->second_instance_) return;
            AppHandle h(app);
            app->second_instance_(h, start.args, start.cwd);
          });
        });
    // A claim that succeeds but is empty means another copy holds the name and this start was
    // handed to it, so this copy ends with code 0. A failed claim is ignored, and the app then
    // runs without a guard.
    if (claim && !*claim) {
      std::fflush(nullptr);
      std::_Exit(0);
    }
    if (claim) core->guard_ = std::move(*claim);
  }
  // WebView2 objects live in a single-threaded apartment on the thread that runs the loop.
  HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  if (FAILED(com)) return fail("no se pudo preparar COM: " + windows_error_text(com));
  // Posted jobs only run in this thread's message loop, so run has to be called on this same
  // thread.
  webview::bind_main_thread();
  return App(std::make_shared<App::Impl>(App::Impl{core}));
}

AppHandle App::handle() {
  return AppHandle(impl_->core);
}

void App::run(std::function<void(AppHandle&, RunEvent)> on_event) {
  auto core = impl_->core;
  core->on_event_ = std::move(on_event);
  // start is posted instead of called, so it runs inside the loop below once the queue window
  // receives it.
  webview::post_to_main([core] { core->start(); });
  MSG msg;
  // GetMessageW returns 0 for WM_QUIT and -1 on error; either one ends the loop.
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  // However the loop ended, the exit event is delivered here and the process ends.
  core->finish();
}

}  // namespace qvl
