#pragma once
/// The one door through which page calls reach the accounts subsystem.
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/json.h"
#include "platform/settings.h"

namespace qvl {

/// The three-way answer of `accounts_dispatch`.
struct DispatchOutcome {
  enum class Kind { Declined, Ok, Err };
  Kind kind = Kind::Declined;
  Json value;
  std::string error;

  static DispatchOutcome declined() { return {}; }
  static DispatchOutcome ok(Json v) { return {Kind::Ok, std::move(v), {}}; }
  static DispatchOutcome err(std::string e) { return {Kind::Err, nullptr, std::move(e)}; }
};

/// What the accounts code is given instead of reaching for globals: the build settings and the
/// clock. Tests point the settings at loopback fakes and pass a manual clock.
struct AccountsEnv {
  Settings settings;
  Clock* clock = &system_clock();
};

/// The environment the running program uses (the build settings and the real clock).
AccountsEnv& accounts_env();

/// Offers one page call to the accounts subsystem.
DispatchOutcome accounts_dispatch(const AccountsEnv& env, std::string_view name, const Json& args,
                                  std::string_view port);

}  // namespace qvl
