#pragma once
/// What the tests of the per-account calls (player heads, name changes) share: a data folder of
/// their own, the loopback fake of the web services, a manual clock, and stored accounts whose
/// Minecraft token is still valid, so that no refresh is needed unless a test asks for one.
#include <gtest/gtest.h>

#include <string>

#include "accounts_store_env.h"
#include "cuentas/accounts_env.h"
#include "cuentas/profile_cache.h"
#include "fake_services.h"
#include "manual_clock.h"
#include "platform/clock.h"
#include "platform/json.h"
#include "test_support.h"

namespace qvl::test {

inline constexpr double ACCOUNT_CALLS_NOW = 1700000000.0;
inline constexpr std::string_view STORED_MC_TOKEN = "mc-stored-token";
inline constexpr std::string_view PLAYER_UUID = "0123456789abcdef0123456789abcdef";

/// A managed account whose stored Minecraft token outlives the test's clock.
inline Json valid_account(std::string_view uuid, std::string_view username = "Steve",
                          std::string_view token = STORED_MC_TOKEN) {
  return Json{{"client_id", "c"},    {"mc_expires", ACCOUNT_CALLS_NOW + 3600},
              {"mc_token", token},   {"refresh_token", "r"},
              {"type", "microsoft"}, {"username", username},
              {"uuid", uuid}};
}

/// A managed account whose token ran out: every use refreshes it first.
inline Json expired_account(std::string_view uuid) {
  Json entry = valid_account(uuid);
  entry["mc_expires"] = ACCOUNT_CALLS_NOW - 1;
  return entry;
}

class AccountCallsTest : public ::testing::Test {
 protected:
  AccountCallsTest() {
    clock_.set_unix_seconds(ACCOUNT_CALLS_NOW);
    env_.settings = fake_.settings();
    env_.clock = &clock_;
    empty_profile_cache();
  }
  ~AccountCallsTest() override { empty_profile_cache(); }

  void store(const Json& entries) {
    write_file(data_.file(), write_json_pretty(Json{{"accounts", entries}}));
  }
  Json stored_accounts() const {
    return parse_json(read_file(data_.file())).value().at("accounts");
  }

  AccountsDataDir data_;
  FakeServices fake_;
  ManualClock clock_;
  AccountsEnv env_;
};

}  // namespace qvl::test
