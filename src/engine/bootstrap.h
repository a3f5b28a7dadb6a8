#pragma once
/// The engine-start thread: provisioning, the engine's start and port hand-shake, the stdout drain,
/// ENGINE_PORT, the event relay, and the window's turn to the engine's page.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/line_reader.h"
#include "platform/process.h"
#include "platform/result.h"
#include "platform/settings.h"
#include "platform/webview/app.h"

namespace qvl {

/// Reads lines until the one that starts "QUORVEL_PORT="; gives the rest of it (trimmed), or the
/// empty text when the output ended first.
Result<std::string> wait_for_port_line(LineReader& reader);

/// Body of the engine-start thread: runs `engine_bootstrap` and shows its failure on the splash
/// page as "No se pudo abrir: " + text with -2.
void engine_thread_main(AppHandle app, Window window);

/// Provisions, starts and hands over to the engine, with the build settings.
Done engine_bootstrap(AppHandle& app, Window& window);
Done engine_bootstrap(AppHandle& app, Window& window, const Settings& settings);

/// Starts the event relay for the announced port; never joined.
using RelayStarter = std::function<void(AppHandle app, std::string port)>;

/// The relay on a detached thread of its own, running `events_bridge_loop`.
RelayStarter default_relay_starter();

/// The engine's start and everything after it: the child stored in Backend, the hand-shake, the
/// drain thread, ENGINE_PORT, the relay, and the navigation to the engine's page. When that page
/// fails to load, the window goes back to the splash page with "No se pudo abrir: " + the load's
/// error text and -2.
Done launch_engine(AppHandle& app, Window& window, const std::string& interpreter,
                   const std::filesystem::path& launcher_dir,
                   const RelayStarter& start_relay = default_relay_starter());

}  // namespace qvl
