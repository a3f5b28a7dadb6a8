#include "cuentas/accounts_env.h"

namespace qvl {

AccountsEnv& accounts_env() {
  // Never destroyed, like the settings it copies: pool threads may use it while the process exits.
  static AccountsEnv& env = *new AccountsEnv{program_settings(), &system_clock()};
  return env;
}

}  // namespace qvl
