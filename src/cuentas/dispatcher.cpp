#include "cuentas/dispatcher.h"

namespace qvl {

AccountsEnv& accounts_env() {
  static AccountsEnv env{Settings::build(), &system_clock()};
  return env;
}

DispatchOutcome accounts_dispatch(const AccountsEnv&, std::string_view, const Json&,
                                  std::string_view) {
  return DispatchOutcome::declined();
}

}  // namespace qvl
