// Operations whose own modules are not built yet answer with a clear failure.
#include "cuentas/heads.h"
#include "cuentas/names.h"
#include "cuentas/signin.h"

namespace qvl {
namespace {
// Each operation in this file fails with this text.
const char* kNotYet = "esta función todavía no está disponible en el launcher";
}

std::atomic<bool> MS_BROWSER_CANCELLED{false};

// Every stub ignores its arguments and returns a failure Result, never a value, so callers take
// their error path.
Result<Json> browser_sign_in(const AccountsEnv&, std::string_view) {
  return fail(kNotYet);
}
Result<Json> account_head_data_url(const AccountsEnv&, std::string_view) {
  return fail(kNotYet);
}
Result<Json> name_change_info(const AccountsEnv&, std::string_view) {
  return fail(kNotYet);
}
Result<Json> account_name_check(const AccountsEnv&, std::string_view, const std::string&) {
  return fail(kNotYet);
}
Result<Json> account_name_change(const AccountsEnv&, std::string_view, const std::string&) {
  return fail(kNotYet);
}

}  // namespace qvl
