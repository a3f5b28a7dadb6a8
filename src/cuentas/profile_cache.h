#pragma once
/// The Minecraft profile, fetched with a short process-wide cache keyed by access token.
#include <optional>
#include <string>
#include <unordered_map>

#include "cuentas/accounts_env.h"
#include "platform/json.h"
#include "platform/sync.h"

namespace qvl {

struct ProfileFetch {
  enum class Kind { Profile, Expired, Failed };
  Kind kind = Kind::Failed;
  Json profile;
  std::string error;
};

struct CachedProfile {
  Json profile;
  Clock::Instant stored_at;
};

using ProfileMap = std::optional<std::unordered_map<std::string, CachedProfile>>;

/// Never destroyed, like every cell that threads of the blocking pool may reach at exit.
extern BreakableMutex<ProfileMap>& PROFILE_CACHE;

ProfileFetch fetch_minecraft_profile(const AccountsEnv& env, const std::string& token);

/// Drops every cached profile (nothing when the cache's lock is broken).
void empty_profile_cache();

}  // namespace qvl
