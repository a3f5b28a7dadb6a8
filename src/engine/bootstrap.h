#pragma once
/// The engine-start thread: provisioning, the engine's start and port hand-shake, the stdout drain,
/// ENGINE_PORT, the event relay, and the window's turn to the engine's page.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"
#include "platform/result.h"
#include "platform/settings.h"
#include "platform/webview/app.h"

namespace qvl {

/// Size of the line reader's buffer over the engine's standard output.
inline constexpr size_t ENGINE_STDOUT_BUFFER = 8192;

/// Failure text for a line of the engine's output that is not valid UTF-8.
inline constexpr std::string_view ENGINE_OUTPUT_NOT_UTF8 =
    "la salida del launcher no es UTF-8 válido";

/// A buffered reader over a pipe: whole lines for the hand-shake, then the rest for the drain.
class LineReader {
 public:
  explicit LineReader(PipeReader pipe, size_t buffer_size = ENGINE_STDOUT_BUFFER);

  /// Appends the bytes up to and including the next line feed (or to the end of the output) to
  /// `line`; gives how many were read, 0 at the end. Fails on a read error or on invalid UTF-8.
  Result<size_t> read_line(std::string& line);

  /// Reads and discards everything that is left, buffered bytes first, then closes the pipe.
  void drain();

 private:
  Result<bool> fill();

  PipeReader pipe_;
  std::vector<char> buffer_;
  size_t begin_ = 0, end_ = 0;
};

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
