/*
 * Collects the names, paths, timeouts and messages the shell shares with the engine, and builds
 * the engine's local addresses from the port text the engine printed.
 */
#pragma once
/// What the shell sends the Quorvel engine and relies on from it.
#include <chrono>
#include <string>
#include <string_view>

namespace qvl {

using namespace std::chrono_literals;

inline constexpr std::string_view ENGINE_SCRIPT = "launcher.py";
inline constexpr std::string_view ENGINE_ARGUMENT = "--tauri";
inline constexpr std::string_view PORT_LINE_PREFIX = "QUORVEL_PORT=";

inline constexpr std::string_view ENV_TAURI_EXE = "QUORVEL_TAURI_EXE";
inline constexpr std::string_view ENV_PYTHONIOENCODING = "PYTHONIOENCODING";
inline constexpr std::string_view ENV_PARENT_PID = "QUORVEL_PARENT_PID";

inline constexpr std::string_view ENGINE_PAGE_PATH = "/index.html?bridge=1&tauri=1";
inline constexpr std::string_view EVENTS_PATH = "/events";
inline constexpr std::string_view API_PATH_PREFIX = "/api/";
inline constexpr std::string_view QUIT_PATH = "/api/tauri_quit";

// Each API call may wait up to ten minutes before it times out.
inline constexpr auto ENGINE_CALL_TIMEOUT = 600s;
// Equal to RelayTimings' default poll timeout, which events.cpp checks at compile time.
inline constexpr auto EVENTS_POLL_TIMEOUT = 40s;
inline constexpr auto EVENTS_RETRY_PAUSE = 800ms;
inline constexpr auto ENGINE_QUIT_TIMEOUT = 3s;
inline constexpr auto ENGINE_EXIT_GRACE = 5s;
inline constexpr auto ENGINE_EXIT_POLL = 100ms;

inline constexpr std::string_view ENGINE_CLOSED_MESSAGE =
    "el launcher se cerró al abrir. Revisa %APPDATA%\\.quorvel\\launcher.log";

/// "http://127.0.0.1:" + port + path, the port inserted as the engine printed it.
inline std::string engine_address(std::string_view port, std::string_view path) {
  std::string out = "http://127.0.0.1:";
  out += port;
  out += path;
  return out;
}

}  // namespace qvl
