#pragma once
/// What the accounts code is given instead of reaching for globals: the build settings and the
/// clock. Tests point the settings at loopback fakes and pass a manual clock.
#include "platform/clock.h"
#include "platform/settings.h"

namespace qvl {

struct AccountsEnv {
  Settings settings;
  Clock* clock = &system_clock();
};

/// The environment the running program uses (the build settings and the real clock).
AccountsEnv& accounts_env();

}  // namespace qvl
