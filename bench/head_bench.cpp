// Player heads: one account_head call that has to fetch the profile and the skin and make the
// head, against one served from the head cache, in the same run against the same loopback fake
// of the services. Beside them, the part no call can skip: the token check and the profile read
// from a warm profile cache. Goal: a cached head costs at most 1.2 times that part.
//
//   head_bench [fresh calls] [cached calls]     (defaults: 50 and 2000)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "account_calls_fixture.h"
#include "accounts_store_env.h"
#include "cuentas/heads.h"
#include "cuentas/profile_cache.h"
#include "cuentas/services.h"
#include "fake_services.h"
#include "platform/image.h"
#include "test_support.h"

namespace {
namespace fs = std::filesystem;
using Micros = std::chrono::duration<double, std::micro>;

constexpr const char* SKIN_PATH = "/textures/bench-skin";

std::string skin_png() {
  qvl::RgbaImage skin(64, 64);
  for (uint32_t y = 0; y < 64; ++y) {
    for (uint32_t x = 0; x < 64; ++x) {
      skin.set_pixel(x, y,
                     {uint8_t(x * 4), uint8_t(y * 4), uint8_t(x ^ y), uint8_t(x < 40 ? 255 : y)});
    }
  }
  return qvl::encode_png(skin).value();
}

/// The median time of `calls` runs in microseconds, or a negative value when a run failed.
double median_of(int calls, const std::function<void()>& before, const std::function<bool()>& run) {
  std::vector<double> times;
  times.reserve(calls);
  for (int i = 0; i < calls; ++i) {
    before();
    auto start = std::chrono::steady_clock::now();
    if (!run()) return -1;
    times.push_back(Micros(std::chrono::steady_clock::now() - start).count());
  }
  std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int fresh_calls = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
  const int cached_calls = argc > 2 ? std::max(1, std::atoi(argv[2])) : 2000;

  qvl::test::AccountsDataDir data;
  qvl::test::FakeServices fake;
  qvl::AccountsEnv env{fake.settings(), &qvl::system_clock()};
  const std::string uuid(qvl::test::PLAYER_UUID);

  qvl::Json account = qvl::test::valid_account(uuid);
  account["mc_expires"] = qvl::system_clock().unix_seconds() + 86400;
  qvl::test::write_file(
      data.file(), qvl::write_json_pretty(qvl::Json{{"accounts", qvl::Json::array({account})}}));
  fake.set_default(SKIN_PATH, qvl::test::FakeReply::bytes(skin_png()));
  fake.set_default(
      qvl::test::fake::PROFILE_PATH,
      qvl::test::FakeReply::json(
          200, qvl::Json{{"id", uuid},
                         {"name", "Steve"},
                         {"skins", qvl::Json::array(
                                       {{{"state", "ACTIVE"}, {"url", fake.url(SKIN_PATH)}}})}}));
  const fs::path heads = data.folder() / "cabezas";

  std::string failure;
  auto head_call = [&] {
    auto head = qvl::account_head_data_url(env, uuid);
    if (!head) failure = head.error();
    return head.has_value();
  };
  auto unavoidable = [&] {
    auto token = qvl::valid_minecraft_token(env, uuid);
    if (!token) {
      failure = token.error();
      return false;
    }
    auto profile = qvl::fetch_minecraft_profile(env, *token);
    if (profile.kind != qvl::ProfileFetch::Kind::Profile) failure = profile.error;
    return profile.kind == qvl::ProfileFetch::Kind::Profile;
  };
  auto forget_everything = [&] {
    qvl::empty_profile_cache();
    std::error_code ignored;
    fs::remove_all(heads, ignored);
  };
  auto nothing = [] {};

  // Warm the connection code paths once, then measure.
  forget_everything();
  if (!head_call()) {
    std::printf("the first head failed: %s\n", failure.c_str());
    return 1;
  }
  double fresh = median_of(fresh_calls, forget_everything, head_call);
  head_call();
  double cached = median_of(cached_calls, nothing, head_call);
  double base = median_of(cached_calls, nothing, unavoidable);
  if (fresh < 0 || cached < 0 || base < 0) {
    std::printf("a call failed: %s\n", failure.c_str());
    return 1;
  }

  const double ratio = cached / base;
  std::printf("account_head, medians:\n");
  std::printf("  fresh profile and skin            %10.1f us  (%d calls)\n", fresh, fresh_calls);
  std::printf("  served from the head cache        %10.1f us  (%d calls)\n", cached, cached_calls);
  std::printf("  token check + cached profile only %10.1f us  (%d calls)\n", base, cached_calls);
  std::printf("  ratio cached / unavoidable        %10.3f     (goal <= 1.2: %s)\n", ratio,
              ratio <= 1.2 ? "met" : "NOT met");
  std::printf("  ratio fresh / cached              %10.1f\n", fresh / cached);
  for (const auto& entry : fs::directory_iterator(heads)) {
    std::printf("  cached head file                  %10llu bytes\n",
                static_cast<unsigned long long>(entry.file_size()));
  }
  return 0;
}
