#pragma once
/// Our own small desktop web-view framework (GTK 3 + WebKitGTK here): the application builder,
/// managed state found by type, windows created from configuration, page calls behind the
/// permission check, events to every page, and the run loop with its exit event.
///
/// Subsystem code sees only this header: `AppHandle` and `Window` are copyable, usable from any
/// thread (work that needs the GTK main loop is posted to it), and can be backed by a fake in
/// tests.
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "platform/json.h"
#include "platform/pool.h"
#include "platform/result.h"
#include "platform/webview/assets.h"
#include "platform/webview/permissions.h"

namespace qvl {

/// One window's settings, as the configuration gives them.
struct WindowConfig {
  std::string label;
  /// Relative to the application's own asset origin ("index.html"), or an absolute address.
  std::string url;
  std::string title;
  double width = 800, height = 600;
  double min_width = 0, min_height = 0;
  bool center = true;
  bool decorations = true;
};

/// The pixels of a window icon: RGBA, rows top first (the image type lives in platform/image.h).
struct IconPixels {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgba;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
};

/// Everything the framework needs before the first window opens; fixed at build time.
struct AppContext {
  AppConfig config;
  PermissionTables permissions;
  AssetTable assets;
  std::optional<IconPixels> default_window_icon;
  /// The application icon as PNG bytes; windows show it when there is no default window icon.
  std::string_view window_icon_png;
  /// Runs in every frame before the page's own scripts: defines the global script object.
  std::string global_script;
};

/// The window operations the shell uses. Implementations post to the main loop and wait.
class WindowCore {
 public:
  /// Called on the main thread with the load's error text when the page load that `navigate`
  /// started fails; the web view then shows no error page of its own.
  using LoadFailed = std::function<void(const std::string& error)>;

  virtual ~WindowCore() = default;
  virtual std::string label() const = 0;
  virtual Done unminimize() = 0;
  virtual Done show() = 0;
  virtual Done set_focus() = 0;
  /// Loads `url` in the window: an address relative to the app's own assets ("index.html", as
  /// in the window configuration) or an absolute one.
  virtual Done navigate(const std::string& url) = 0;
  virtual Done navigate(const std::string& url, LoadFailed on_failure) {
    (void)on_failure;
    return navigate(url);
  }
};

class Window {
 public:
  explicit Window(std::shared_ptr<WindowCore> core) : core_(std::move(core)) {}
  std::string label() const { return core_->label(); }
  Done unminimize() { return core_->unminimize(); }
  Done show() { return core_->show(); }
  Done set_focus() { return core_->set_focus(); }
  Done navigate(const std::string& url) { return core_->navigate(url); }
  Done navigate(const std::string& url, WindowCore::LoadFailed on_failure) {
    return core_->navigate(url, std::move(on_failure));
  }

 private:
  /// The window tests' driver reaches the web view behind a window.
  friend struct WindowTesting;
  std::shared_ptr<WindowCore> core_;
};

/// State registered with the builder, found again by its type.
class StateMap {
 public:
  template <class T>
  void put(std::shared_ptr<T> value) {
    std::lock_guard l(m_);
    map_[typeid(T)] = std::move(value);
  }
  template <class T>
  T& get() {
    std::lock_guard l(m_);
    return *std::static_pointer_cast<T>(map_.at(typeid(T)));
  }

 private:
  std::mutex m_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> map_;
};

/// What an application handle reaches: the real framework, or a fake in tests.
class AppCore {
 public:
  virtual ~AppCore() = default;
  /// Emits an event to every page (all web views) and then to in-process listeners.
  virtual Done emit(const std::string& event, const Json& payload) = 0;
  virtual std::shared_ptr<WindowCore> window(const std::string& label) = 0;
  /// The folder that holds the application's resources (here: the executable's folder).
  virtual Result<std::filesystem::path> resource_dir() = 0;
  /// The application's local data folder (here: $XDG_DATA_HOME or ~/.local/share + identifier).
  virtual Result<std::filesystem::path> local_data_dir() = 0;
  StateMap& states() { return states_; }

 private:
  StateMap states_;
};

class WeakAppHandle;

class AppHandle {
 public:
  explicit AppHandle(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}
  /// A hold that does not keep the application alive, for callbacks that the application's own
  /// windows keep (a strong one would be a cycle).
  WeakAppHandle weak() const;
  Done emit(const std::string& event, const Json& payload) { return core_->emit(event, payload); }
  std::optional<Window> get_window(const std::string& label) {
    auto w = core_->window(label);
    if (!w) return std::nullopt;
    return Window(std::move(w));
  }
  template <class T>
  T& state() {
    return core_->states().get<T>();
  }
  Result<std::filesystem::path> resource_dir() { return core_->resource_dir(); }
  Result<std::filesystem::path> local_data_dir() { return core_->local_data_dir(); }

 private:
  std::shared_ptr<AppCore> core_;
};

class WeakAppHandle {
 public:
  /// The application while it still lives.
  std::optional<AppHandle> lock() const {
    auto core = core_.lock();
    if (!core) return std::nullopt;
    return AppHandle(std::move(core));
  }

 private:
  friend class AppHandle;
  explicit WeakAppHandle(std::weak_ptr<AppCore> core) : core_(std::move(core)) {}
  std::weak_ptr<AppCore> core_;
};

inline WeakAppHandle AppHandle::weak() const {
  return WeakAppHandle(core_);
}

/// The answer channel of one page call; answered at most once, from any thread.
class Responder {
 public:
  virtual ~Responder() = default;
  virtual void resolve(const Json& value) = 0;
  virtual void reject(const Json& value) = 0;
};

/// One page call of an application command that the permission check let through.
struct PageCall {
  std::string command;
  /// The call's argument object, as the page sent it.
  Json args;
  std::shared_ptr<Responder> responder;
};

enum class RunEvent { Exit };

class App;

class AppBuilder {
 public:
  using SecondInstance =
      std::function<void(AppHandle&, const std::vector<std::string>& args, const std::string& cwd)>;
  using Setup = std::function<Done(AppHandle&)>;
  /// Returns true when it handled the call; false lets the framework answer "no such command".
  using InvokeHandler = std::function<bool(AppHandle&, PageCall&)>;

  AppBuilder();
  AppBuilder& single_instance(SecondInstance callback);
  template <class T>
  AppBuilder& manage(std::shared_ptr<T> state) {
    core_->states().put<T>(std::move(state));
    return *this;
  }
  AppBuilder& setup(Setup hook);
  AppBuilder& invoke_handler(InvokeHandler handler);
  /// Builds the application. A second copy of the program hands its arguments and working
  /// folder to the running copy here and ends the process with exit code 0.
  Result<App> build(AppContext context);

 private:
  friend class App;
  std::shared_ptr<AppCore> core_;
  SecondInstance second_instance_;
  Setup setup_;
  InvokeHandler invoke_handler_;
};

class App {
 public:
  /// Runs the event loop on this thread: creates the configured windows when ready, then calls
  /// the setup hook; delivers every run event, the exit event once after the last window closed.
  /// Does not return: the process ends when the loop ends.
  [[noreturn]] void run(std::function<void(AppHandle&, RunEvent)> on_event);
  AppHandle handle();

  struct Impl;
  explicit App(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace qvl
