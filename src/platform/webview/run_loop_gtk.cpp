/// The builder, the one-copy guard's start, and the run loop with its exit.
#include <glib-unix.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/webview/app_gtk.h"
#include "platform/webview/display_loss.h"
#include "platform/webview/main_thread.h"

namespace qvl {

using webview::GtkAppCore;

struct App::Impl {
  std::shared_ptr<GtkAppCore> core;
};

namespace webview {

/// Flushes what the program wrote before the process ends without unwinding. Not fflush(NULL):
/// that also locks standard input, which another thread may be blocked reading.
void flush_output() {
  std::fflush(stdout);
  std::fflush(stderr);
}

void GtkAppCore::request_exit() {
  if (quitting_.exchange(true)) return;
  gtk_main_quit();
}

void GtkAppCore::display_lost() {
  // Nothing may touch the display again, so the loop cannot be left: the exit runs from here.
  quitting_ = true;
  finish();
}

void GtkAppCore::finish() {
  if (finishing_.exchange(true)) {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  deliver(RunEvent::Exit);
  flush_output();
  std::_Exit(0);
}

}  // namespace webview

// ---------------------------------------------------------------------------------------------
// The builder and the application

AppBuilder::AppBuilder() : core_(std::make_shared<GtkAppCore>()) {}

Result<App> AppBuilder::build(AppContext context) {
  auto core = std::static_pointer_cast<GtkAppCore>(core_);
  core->context_ = std::move(context);
  core->setup_ = setup_;
  core->invoke_handler_ = invoke_handler_;
  core->second_instance_ = second_instance_;

  if (second_instance_) {
    // The guard acts before the display is opened: a later copy needs none.
    const std::string& id = core->context_.config.identifier;
    if (auto dir = webview::instance_dir(id)) {
      std::weak_ptr<GtkAppCore> weak = core;
      auto claim = webview::InstanceGuard::claim(
          *dir, id, webview::own_start(), [weak](webview::SecondStart start) {
            webview::post_to_main([weak, start = std::move(start)] {
              auto app = weak.lock();
              if (!app || !app->second_instance_) return;
              AppHandle h = app->handle();
              app->second_instance_(h, start.args, start.cwd);
            });
          });
      if (claim && !*claim) {
        webview::flush_output();
        std::_Exit(0);
      }
      if (claim) core->guard_ = std::move(*claim);
    }
  }

  // Without its extension no page call could reach the shell; better to say so now.
  auto webext = webview::find_webext_dir(webview::executable_dir());
  if (!webext) return fail(webext.error());
  core->webext_dir_ = std::move(*webext);

  if (!gtk_init_check(nullptr, nullptr)) return fail("no se pudo abrir la pantalla");
  webview::bind_main_thread();
  return App(std::make_shared<App::Impl>(App::Impl{core}));
}

AppHandle App::handle() {
  return impl_->core->handle();
}

void App::run(std::function<void(AppHandle&, RunEvent)> on_event) {
  auto core = impl_->core;
  core->on_event_ = std::move(on_event);
  webview::post_to_main([core] { core->start(); });
  // A stop signal (log-out, shutdown, Ctrl-C) and the loss of the display end the program as its
  // window closing does, so the exit event still runs instead of the process just vanishing.
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    g_unix_signal_add(
        sig,
        [](gpointer data) -> gboolean {
          static_cast<GtkAppCore*>(data)->request_exit();
          return G_SOURCE_CONTINUE;
        },
        core.get());
  }
  webview::watch_display_loss([core] { core->display_lost(); });
  gtk_main();
  core->finish();
}

}  // namespace qvl
