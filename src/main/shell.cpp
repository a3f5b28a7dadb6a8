/*
 * Ties the shell's lifetime to the engine. The setup hook starts a detached engine-start thread
 * for window "main", and it ends the process when either the window or the thread is missing. A
 * second launch only brings that window forward. On the exit event, the engine child is taken out
 * of Backend's shared cell and stopped. It is first asked by a POST to its quit path, then
 * terminated once the grace time passes.
 */
#include "main/shell.h"

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "engine/backend.h"
#include "engine/bootstrap.h"
#include "engine/engine_interface.h"
#include "engine/engine_port.h"
#include "main/app_config.h"
#include "platform/http.h"

namespace qvl {

Done setup_hook(AppHandle& app) {
  auto window = app.get_window(std::string(MAIN_WINDOW));
  if (!window) {
    std::fputs("ventana main\n", stderr);
    std::exit(1);
  }
  try {
    // The thread is detached, so nothing joins it; a failure to create it surfaces as a caught
    // exception.
    std::thread(engine_thread_main, app, *window).detach();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "no se pudo iniciar el hilo del motor: %s\n", e.what());
    std::exit(1);
  }
  return {};
}

void focus_main_window_on_second_instance(AppHandle& app, const std::vector<std::string>&,
                                          const std::string&) {
  auto window = app.get_window(std::string(MAIN_WINDOW));
  if (!window) return;
  // Each step runs even when the one before it failed.
  (void)window->unminimize();
  (void)window->show();
  (void)window->set_focus();
}

void stop_engine(BreakableMutex<std::optional<Child>>& engine_child,
                 const std::optional<std::string>& port, Clock& clock,
                 const EngineStopTimings& timings) {
  std::optional<Child> child;
  {
    auto guard = engine_child.lock();
    if (guard.broken()) return;
    // Moving the child out under the lock lets the wait below run unlocked, and a second call
    // finds the cell empty and returns at once.
    child = std::move(*guard);
    guard->reset();
  }
  if (!child) return;
  if (port) {
    // The reply, a refusal or a time-out all mean the same here: go on to the grace time.
    (void)http::send_text({.method = "POST",
                           .url = engine_address(*port, QUIT_PATH),
                           .headers = {{"Content-Type", "application/json"}},
                           .body = std::string("[]"),
                           .timeout = timings.quit_timeout},
                          http::StatusRule::FailFrom400);
  }
  const auto start = clock.now();
  for (;;) {
    // The elapsed time is checked before each poll, so a child that never ends is polled about
    // grace ÷ poll times before it is terminated.
    if (clock.now() - start >= timings.grace) {
      (void)child->terminate(ENGINE_TERMINATION_EXIT_CODE);
      break;
    }
    auto ended = child->try_wait();
    // Only a successful wait that reports an ended child stops the loop; a failed wait keeps
    // polling until the grace time runs out.
    if (ended && ended->has_value()) break;
    clock.sleep(timings.poll);
  }
}

void on_run_event(AppHandle& app, RunEvent event) {
  if (event != RunEvent::Exit) return;
  stop_engine(app.state<Backend>().engine_child, ENGINE_PORT.get(), system_clock());
}

}  // namespace qvl
