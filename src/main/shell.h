#pragma once
/// Start-up and exit of the shell: the setup hook, the one-copy guard's callback, and the orderly
/// stop of the engine when the window closes.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "engine/engine_interface.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/sync.h"
#include "platform/webview/app.h"

namespace qvl {

inline constexpr size_t CONTEXT_THREAD_STACK = 8 * 1024 * 1024;
inline constexpr int ENGINE_TERMINATION_EXIT_CODE = 1;
inline constexpr int CONTEXT_FAILURE_EXIT_CODE = 101;

/// Looks up window "main" and starts the engine-start thread; stops the program without it.
Done setup_hook(AppHandle& app);

/// In the running copy, when the program is started again: bring window "main" to the front.
void focus_main_window_on_second_instance(AppHandle& app, const std::vector<std::string>& args,
                                          const std::string& cwd);

/// Acts on the exit event only: stops an engine child held in Backend.
void on_run_event(AppHandle& app, RunEvent event);

/// How long the exit handler waits; tests shorten nothing but may pass another clock.
struct EngineStopTimings {
  std::chrono::milliseconds quit_timeout{ENGINE_QUIT_TIMEOUT};
  std::chrono::milliseconds grace{ENGINE_EXIT_GRACE};
  std::chrono::milliseconds poll{ENGINE_EXIT_POLL};
};

/// Takes the child out of `engine_child`, asks a started engine to quit (when its port is known),
/// waits the grace time and then terminates it.
void stop_engine(BreakableMutex<std::optional<Child>>& engine_child,
                 const std::optional<std::string>& port, Clock& clock,
                 const EngineStopTimings& timings = {});

}  // namespace qvl
