// The process entry of Quorvel Launcher.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "engine/backend.h"
#include "main/app_config.h"
#include "main/shell.h"
#include "main/splash_assets.h"
#include "main/status.h"
#include "platform/thread.h"
#include "platform/webview/app.h"

int main() {
  using namespace qvl;
  AppBuilder builder;
  builder.single_instance(focus_main_window_on_second_instance)
      .manage(std::make_shared<Backend>())
      .setup(setup_hook)
      .invoke_handler(invoke_handler);

  auto context = run_on_thread_with_stack<Result<AppContext>>(
      CONTEXT_THREAD_STACK, [] { return build_app_context(splash_assets()); });
  if (!context) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", context.error().c_str());
    return EXIT_FAILURE;
  }
  if (!*context) {
    std::fprintf(stderr, "no se pudo construir el contexto de la aplicación: %s\n",
                 context->error().c_str());
    return CONTEXT_FAILURE_EXIT_CODE;
  }

  auto app = builder.build(std::move(**context));
  if (!app) {
    std::fprintf(stderr, "no se pudo crear la app: %s\n", app.error().c_str());
    return EXIT_FAILURE;
  }
  app->run(on_run_event);
}
