/*
 * Implements the relay: each round GETs the events path with the poll timeout and emits every
 * element of a returned JSON array to the pages. Only a failed request makes the loop pause before
 * the next round.
 */
#include "engine/events.h"

#include "engine/engine_interface.h"
#include "platform/http.h"
#include "platform/json.h"

namespace qvl {

// The header writes its defaults as literals; these checks keep them equal to the interface
// constants at compile time.
static_assert(RelayTimings{}.poll_timeout == EVENTS_POLL_TIMEOUT);
static_assert(RelayTimings{}.retry_pause == EVENTS_RETRY_PAUSE);

RelayRound relay_round(AppHandle& app, const std::string& port, std::chrono::milliseconds timeout) {
  auto reply = http::send_text(
      {.method = "GET", .url = engine_address(port, EVENTS_PATH), .timeout = timeout},
      http::StatusRule::FailFrom400);
  if (!reply) return RelayRound::RequestFailed;
  if (!reply->body) return RelayRound::Dropped;
  auto events = parse_json(*reply->body);
  if (!events || !events->is_array()) return RelayRound::Dropped;
  for (const Json& event : *events) {
    // A page that cannot take one event does not hold back the next.
    (void)app.emit("qvl", event);
  }
  return RelayRound::Delivered;
}

void events_bridge_loop(AppHandle app, std::string port, Clock& clock, const RelayTimings& timings,
                        std::optional<uint64_t> max_rounds) {
  // Without a limit the loop runs forever; with max_rounds 3 it makes rounds 0, 1 and 2 and then
  // returns.
  for (uint64_t round = 0; !max_rounds || round < *max_rounds; ++round) {
    if (relay_round(app, port, timings.poll_timeout) == RelayRound::RequestFailed) {
      clock.sleep(timings.retry_pause);
    }
  }
}

void events_bridge_loop(AppHandle app, std::string port) {
  events_bridge_loop(std::move(app), std::move(port), system_clock(), RelayTimings{}, std::nullopt);
  // Without a round limit the loop above never ends.
  for (;;) system_clock().sleep(std::chrono::hours(24));
}

}  // namespace qvl
