/*
 * Starts the engine child process and points the window at its page. engine_bootstrap finds the
 * launcher and engine folders, picks an interpreter, installs package groups, and then calls
 * launch_engine. launch_engine spawns the engine script with only stdout piped and stores the
 * child in Backend for the exit handler. It then reads stdout until the port line, publishes the
 * port, starts the event relay and navigates the window. Every failure reaches the player through
 * the status line with the value -2.
 */
#include "engine/bootstrap.h"

#include <thread>

#include "engine/backend.h"
#include "engine/engine_interface.h"
#include "engine/engine_port.h"
#include "engine/events.h"
#include "engine/provision.h"
#include "main/app_identity.h"
#include "main/status.h"
#include "platform/http.h"
#include "platform/json.h"
#include "platform/path_text.h"
#include "platform/unicode.h"
#include "platform/url.h"

namespace qvl {
namespace {

void show_start_failure(AppHandle& app, const std::string& text) {
  set_status(app, "No se pudo abrir: " + text, -2);
}

}  // namespace

// Lines before the port line are skipped. A line counts once it is trimmed of Unicode white space
// and starts with PORT_LINE_PREFIX; the text after the prefix is returned.
Result<std::string> wait_for_port_line(LineReader& reader) {
  std::string line;
  for (;;) {
    line.clear();
    auto n = reader.read_line(line);
    if (!n) return fail(n.error());
    // A read of zero means the engine's output ended. It answers the empty text rather than a
    // failure, so that launch_engine can tell a closed engine from a read error.
    if (*n == 0) return std::string();
    std::string_view trimmed = trim_unicode_white_space(line);
    if (trimmed.size() >= PORT_LINE_PREFIX.size() && trimmed.starts_with(PORT_LINE_PREFIX)) {
      return std::string(trimmed.substr(PORT_LINE_PREFIX.size()));
    }
  }
}

RelayStarter default_relay_starter() {
  return [](AppHandle app, std::string port) {
    // The relay thread is detached and owns its own copies of the handle and the port.
    std::thread([app = std::move(app), port = std::move(port)]() mutable {
      events_bridge_loop(std::move(app), std::move(port));
    }).detach();
  };
}

Done launch_engine(AppHandle& app, Window& window, const std::string& interpreter,
                   const std::filesystem::path& launcher_dir, const RelayStarter& start_relay) {
  auto exe = current_exe();
  // When current_exe fails, ENV_TAURI_EXE is passed as the empty text. The parent's pid goes to
  // the engine in ENV_PARENT_PID.
  ProcessSpec launch{
      .program = interpreter,
      .args = {path_to_utf8(launcher_dir / ENGINE_SCRIPT), std::string(ENGINE_ARGUMENT)},
      .cwd = launcher_dir,
      .env = {{std::string(ENV_TAURI_EXE), exe ? path_to_utf8(*exe) : std::string()},
              {std::string(ENV_PYTHONIOENCODING), "utf-8"},
              {std::string(ENV_PARENT_PID), std::to_string(current_pid())}},
      .stdin_mode = Stdio::Null,
      .stdout_mode = Stdio::Pipe,
      .stderr_mode = Stdio::Null,
  };
  auto child = spawn(launch);
  if (!child) return fail("no se pudo abrir el launcher: " + child.error());

  // The stdout pipe is taken before the child moves into Backend, so the reader stays with this
  // function.
  LineReader reader(child->take_stdout());
  {
    auto guard = app.state<Backend>().engine_child.lock();
    // A broken cell cannot take the child: dropping it closes its handles, the engine runs on.
    if (guard.broken()) return fail("bloqueo");
    *guard = std::move(*child);
  }

  auto port = wait_for_port_line(reader);
  if (!port) return fail(port.error());
  if (port->empty()) return fail(std::string(ENGINE_CLOSED_MESSAGE));

  // Creating a std::thread can throw; the catch turns that into a failure of the start.
  try {
    // The engine must never block on a full pipe, so the rest of its output is read and dropped.
    std::thread([reader = std::move(reader)]() mutable { reader.drain(); }).detach();
    // The port is set before the relay starts. Until then, api calls answer that the launcher is
    // still opening.
    ENGINE_PORT.set(*port);
    start_relay(app, *port);
  } catch (const std::exception& e) {
    return fail(e.what());
  }

  auto address = normalize_url(engine_address(*port, ENGINE_PAGE_PATH));
  if (!address) return fail(address.error());
  // When the engine's page cannot be loaded, the player gets the splash page's error look, with
  // its close button, rather than the web view's own error page. The window keeps this callback,
  // so it holds the application weakly and finds the window again by its label.
  return window.navigate(*address,
                         [app = app.weak(), label = window.label()](const std::string& error) {
                           auto live = app.lock();
                           if (!live) return;
                           show_start_failure(*live, error);
                           if (auto splash = live->get_window(label))
                             (void)splash->navigate(std::string(SPLASH_PAGE));
                         });
}

Done engine_bootstrap(AppHandle& app, Window& window, const Settings& settings) {
  auto launcher_dir = find_launcher_dir(app);
  if (!launcher_dir) return fail(launcher_dir.error());
  auto engine = engine_dir(app);
  if (!engine) return fail(engine.error());

  std::string interpreter;
  // A prepared private engine is preferred. Its error text is kept for the failure message in case
  // no system Python is found either.
  if (auto private_engine = prepare_private_engine(app, settings, *engine, *launcher_dir)) {
    interpreter = path_to_utf8(*private_engine);
  } else if (auto system_python = find_system_python()) {
    interpreter = *system_python;
  } else {
    return fail(no_engine_failure_text(private_engine.error()));
  }

  if (auto groups = install_package_groups(app, interpreter, *engine); !groups) return groups;
  set_status(app, "Abriendo…", 100);
  return launch_engine(app, window, interpreter, *launcher_dir);
}

Done engine_bootstrap(AppHandle& app, Window& window) {
  return engine_bootstrap(app, window, program_settings());
}

// Runs the whole start; a failure at any step shows on the status line.
void engine_thread_main(AppHandle app, Window window) {
  auto started = engine_bootstrap(app, window);
  if (!started) show_start_failure(app, started.error());
}

}  // namespace qvl
