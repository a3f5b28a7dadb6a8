#pragma once
/// The one door through which page calls reach the accounts subsystem.
#include <cstddef>
#include <string>
#include <string_view>

#include "cuentas/accounts_env.h"
#include "platform/json.h"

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

/// The text at `index` of a positional arguments array; the empty text for anything else (no
/// array, no such element, an element that is no text).
std::string arg_string(const Json& args, size_t index);

/// A Minecraft player name: 3 to 16 bytes, each an ASCII letter, an ASCII digit or "_".
bool valid_player_name(std::string_view name);

/// Offers one page call to the accounts subsystem.
DispatchOutcome accounts_dispatch(const AccountsEnv& env, std::string_view name, const Json& args,
                                  std::string_view port);

}  // namespace qvl
