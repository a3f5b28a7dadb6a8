/*
 * Fetches the Minecraft profile for an access token, reusing a stored reply that is at most 119
 * whole seconds old from a process-wide map. The map lives in an optional behind a BreakableMutex;
 * it is created on first use and reset to nothing by empty_profile_cache. When the lock reports
 * itself broken the cache is skipped, so fetches still reach the network and nothing is stored.
 * The lock is held only around map reads and writes, never during the request.
 */
#include "cuentas/profile_cache.h"

#include <chrono>

#include "cuentas/services.h"

namespace qvl {

BreakableMutex<ProfileMap>& PROFILE_CACHE = *new BreakableMutex<ProfileMap>();

namespace {

/// An entry serves while the whole seconds since it was stored are at most this many.
constexpr std::chrono::seconds PROFILE_REUSE_LIMIT{119};

constexpr std::string_view NO_MINECRAFT_JAVA = "Esta cuenta no tiene Minecraft Java comprado.";
constexpr std::string_view TOO_MANY_REQUESTS =
    "Minecraft pidió esperar un poco. Intenta en un minuto.";

// Helpers for the result; a Profile carries no error text and a Failed one no profile.
ProfileFetch profile(Json value) {
  return ProfileFetch{ProfileFetch::Kind::Profile, std::move(value), {}};
}

ProfileFetch failed(std::string text) {
  return ProfileFetch{ProfileFetch::Kind::Failed, Json(), std::move(text)};
}

/// Whole seconds elapsed, truncated; a clock that has not moved on (or went back) counts as 0.
std::chrono::seconds whole_seconds_since(Clock::Instant then, Clock::Instant now) {
  // Avoids a negative duration when the clock goes back.
  if (now <= then) return std::chrono::seconds(0);
  return std::chrono::duration_cast<std::chrono::seconds>(now - then);
}

}  // namespace

ProfileFetch fetch_minecraft_profile(const AccountsEnv& env, const std::string& token) {
  {
    // The inner block releases the lock before the network request below.
    auto cache = PROFILE_CACHE.lock();
    if (!cache.broken()) {
      // Recreated here as well after empty_profile_cache reset it.
      if (!cache->has_value()) cache->emplace();
      auto found = (*cache)->find(token);
      if (found != (*cache)->end() &&
          whole_seconds_since(found->second.stored_at, env.clock->now()) <= PROFILE_REUSE_LIMIT) {
        return profile(found->second.profile);
      }
    }
  }

  // The empty path asks the profile endpoint itself.
  auto reply = minecraft_api_request(env, "GET", "", token);
  if (!reply) return failed(std::move(reply.error()));

  switch (reply->status) {
    case 200: {
      // Overwrites any older entry for the token, restarting its age.
      auto cache = PROFILE_CACHE.lock();
      if (!cache.broken()) {
        if (!cache->has_value()) cache->emplace();
        (**cache)[token] = CachedProfile{reply->body, env.clock->now()};
      }
      return profile(std::move(reply->body));
    }
    case 401:
      // Expired carries no text; the caller chooses how to react.
      return ProfileFetch{ProfileFetch::Kind::Expired, Json(), {}};
    case 404:
      return failed(std::string(NO_MINECRAFT_JAVA));
    case 429:
      return failed(std::string(TOO_MANY_REQUESTS));
    default:
      return failed("Minecraft respondió con un error (" + std::to_string(reply->status) + ").");
  }
}

void empty_profile_cache() {
  auto cache = PROFILE_CACHE.lock();
  if (!cache.broken()) cache->reset();
}

}  // namespace qvl
