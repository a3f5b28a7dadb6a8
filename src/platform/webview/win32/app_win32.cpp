// The Windows side of the framework, without its window yet: the one-copy guard, the
// application's folders and the run loop's place. The WebView2 window comes next; until then
// `App::run` says so in a message box and ends with a failure exit code.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "platform/webview/app.h"
#include "platform/webview/win32/folders_win32.h"
#include "platform/webview/win32/single_instance_win32.h"
#include "platform/win32_text.h"

namespace qvl {

/// The exit code of a build that cannot show its window.
inline constexpr int NO_WINDOW_EXIT_CODE = 3;

/// What the player reads when this build cannot show its window.
inline constexpr const char* NO_WINDOW_TEXT =
    "Esta versión de Quorvel Launcher para Windows todavía no puede mostrar su ventana.";

namespace webview::win32 {

class Win32AppCore : public AppCore {
 public:
  Done emit(const std::string& event, const Json& payload) override {
    // No page to reach while there is no web view.
    (void)event;
    (void)payload;
    return {};
  }
  std::shared_ptr<WindowCore> window(const std::string& label) override {
    (void)label;
    return nullptr;
  }
  Result<std::filesystem::path> resource_dir() override { return executable_folder(); }
  Result<std::filesystem::path> local_data_dir() override {
    return local_data_folder(context_.config.identifier);
  }

  AppContext context_;
  AppBuilder::SecondInstance second_instance_;
  AppBuilder::Setup setup_;
  AppBuilder::InvokeHandler invoke_handler_;
  std::unique_ptr<InstanceGuard> guard_;
};

}  // namespace webview::win32

using webview::win32::Win32AppCore;

struct App::Impl {
  std::shared_ptr<Win32AppCore> core;
};

AppBuilder::AppBuilder() : core_(std::make_shared<Win32AppCore>()) {}

AppBuilder& AppBuilder::single_instance(SecondInstance callback) {
  second_instance_ = std::move(callback);
  return *this;
}

AppBuilder& AppBuilder::setup(Setup hook) {
  setup_ = std::move(hook);
  return *this;
}

AppBuilder& AppBuilder::invoke_handler(InvokeHandler handler) {
  invoke_handler_ = std::move(handler);
  return *this;
}

Result<App> AppBuilder::build(AppContext context) {
  auto core = std::static_pointer_cast<Win32AppCore>(core_);
  core->context_ = std::move(context);
  core->setup_ = setup_;
  core->invoke_handler_ = invoke_handler_;
  core->second_instance_ = second_instance_;

  if (second_instance_) {
    std::weak_ptr<Win32AppCore> weak = core;
    auto claim = webview::win32::InstanceGuard::claim(
        core->context_.config.identifier, webview::win32::own_start(),
        [weak](webview::SecondStart start) {
          auto app = weak.lock();
          if (!app || !app->second_instance_) return;
          AppHandle h(app);
          app->second_instance_(h, start.args, start.cwd);
        });
    if (claim && !*claim) {
      std::fflush(nullptr);
      std::_Exit(0);
    }
    if (claim) core->guard_ = std::move(*claim);
  }
  return App(std::make_shared<App::Impl>(App::Impl{core}));
}

AppHandle App::handle() {
  return AppHandle(impl_->core);
}

void App::run(std::function<void(AppHandle&, RunEvent)> on_event) {
  (void)on_event;
  const std::string& title = impl_->core->context_.config.product_name;
  std::fprintf(stderr, "%s\n", NO_WINDOW_TEXT);
  MessageBoxW(nullptr, wide_from_utf8(NO_WINDOW_TEXT).c_str(),
              wide_from_utf8(title.empty() ? "Quorvel Launcher" : title).c_str(),
              MB_OK | MB_ICONERROR);
  std::fflush(nullptr);
  std::_Exit(NO_WINDOW_EXIT_CODE);
}

}  // namespace qvl
