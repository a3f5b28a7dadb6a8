#pragma once
/// The event relay: asks the engine for events again and again and emits each one to every page
/// as "qvl".
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/clock.h"
#include "platform/webview/app.h"

namespace qvl {

/// The relay's limits; tests shorten them, the program uses the defaults.
struct RelayTimings {
  std::chrono::milliseconds poll_timeout = std::chrono::seconds(40);
  std::chrono::milliseconds retry_pause = std::chrono::milliseconds(800);
};

/// How one request of the relay ended.
enum class RelayRound {
  /// A JSON array was read and its elements emitted (maybe none); ask again at once.
  Delivered,
  /// No reply, or a status of 400 or more; pause before asking again.
  RequestFailed,
  /// The body could not be read, or was not one JSON array; ask again at once.
  Dropped,
};

/// One GET of "/events" and the emission of what it brought.
RelayRound relay_round(AppHandle& app, const std::string& port, std::chrono::milliseconds timeout);

/// The body of the relay thread; never returns.
[[noreturn]] void events_bridge_loop(AppHandle app, std::string port);

/// The same loop with its clock and limits given; `max_rounds` ends it (tests only).
void events_bridge_loop(AppHandle app, std::string port, Clock& clock, const RelayTimings& timings,
                        std::optional<uint64_t> max_rounds);

}  // namespace qvl
