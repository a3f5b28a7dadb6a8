// The process entry of Quorvel Launcher.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "engine/backend.h"
#include "main/app_config.h"
#include "main/command_handler.h"
#include "main/shell.h"
#include "main/splash_assets.h"
#include "main/status.h"
#include "platform/thread.h"
#include "platform/webview/app.h"

#ifdef QUORVEL_TEST_BUILD
#include <fstream>
#include <sstream>

#include "platform/environment.h"
#include "platform/path_text.h"
#include "platform/settings.h"

// The test build of the launcher reads its service addresses from a file, so that window tests
// can point it at loopback fakes. The shipped program has no such setting.
static void load_test_settings() {
  // Without this variable, the test build runs on its default settings.
  auto path = qvl::environment_variable("QUORVEL_TEST_SETTINGS");
  if (!path) return;
  std::ifstream in(qvl::path_from_utf8(*path));
  std::stringstream text;
  // Open and read errors are not checked here; parsing whatever text came back decides whether
  // start-up goes on.
  text << in.rdbuf();
  auto settings = qvl::settings_from_json_text(text.str());
  if (!settings) {
    std::fprintf(stderr, "QUORVEL_TEST_SETTINGS: %s\n", settings.error().c_str());
    std::exit(EXIT_FAILURE);
  }
  qvl::set_program_settings(std::move(*settings));
}
#endif

int main() {
  using namespace qvl;
#ifdef QUORVEL_TEST_BUILD
  load_test_settings();
#endif
  AppBuilder builder;
  // Backend is the shared state from which the exit handler later takes the engine child.
  builder.single_instance(focus_main_window_on_second_instance)
      .manage(std::make_shared<Backend>())
      .setup(setup_hook)
      .invoke_handler(invoke_handler);

  // The outer Result says whether the 8 MiB-stack thread could be made, and the inner one whether
  // the context was built.
  auto context = run_on_thread_with_stack<Result<AppContext>>(
      CONTEXT_THREAD_STACK, [] { return build_app_context(splash_assets()); });
  if (!context) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", context.error().c_str());
    return EXIT_FAILURE;
  }
  if (!*context) {
    std::fprintf(stderr, "no se pudo construir el contexto de la aplicación: %s\n",
                 context->error().c_str());
    // Exit code 101 tells a context failure apart from the other failures, which exit with
    // EXIT_FAILURE.
    return CONTEXT_FAILURE_EXIT_CODE;
  }

  // The builder takes the context by move, so the context is used only here.
  auto app = builder.build(std::move(**context));
  if (!app) {
    std::fprintf(stderr, "no se pudo crear la app: %s\n", app.error().c_str());
    return EXIT_FAILURE;
  }
  app->run(on_run_event);
}
