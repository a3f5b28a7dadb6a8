// Player heads: a head served from the head cache against its floor, the work that every call
// must do: the token check, the profile-cache lookup, choosing the skin, the https rewrite, the
// file name hash, reading the cache file and the Base64 data URL, written out here as a loop of
// its own. The two alternate call by call (cached, floor, cached, floor, ...) against the same
// loopback fake of the services; beside them, for scale, a head that has to fetch the profile
// and the skin and make the head. Goal: a cached head costs at most 1.2 times its floor.
//
//   head_bench [fresh calls] [cached calls]     (defaults: 50 and 5000 of each)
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
#include "cuentas/store.h"
#include "fake_services.h"
#include "platform/crypto.h"
#include "platform/files.h"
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

double median(std::vector<double> times) {
  std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
  return times[times.size() / 2];
}

double percentile(std::vector<double> times, double p) {
  size_t at = std::min(times.size() - 1, static_cast<size_t>(p * times.size()));
  std::nth_element(times.begin(), times.begin() + at, times.end());
  return times[at];
}

/// One run of `run` in microseconds, after `before`; negative when it failed.
double timed(const std::function<void()>& before, const std::function<bool()>& run) {
  before();
  auto start = std::chrono::steady_clock::now();
  if (!run()) return -1;
  return Micros(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int fresh_calls = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
  const int cached_calls = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5000;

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
  // The floor, step by step, with the same building blocks the head call uses.
  auto floor = [&] {
    auto token = qvl::valid_minecraft_token(env, uuid);
    if (!token) {
      failure = token.error();
      return false;
    }
    qvl::ProfileFetch profile = qvl::fetch_minecraft_profile(env, *token);
    if (profile.kind != qvl::ProfileFetch::Kind::Profile) {
      failure = profile.error;
      return false;
    }
    std::string address;
    for (const qvl::Json& skin : qvl::json_member(profile.profile, "skins")) {
      const qvl::Json& state = qvl::json_member(skin, "state");
      if (state.is_string() && state.get_ref<const std::string&>() == "ACTIVE") {
        address = qvl::json_member(skin, "url").get<std::string>();
        break;
      }
    }
    for (size_t at = address.find("http://"); at != std::string::npos;
         at = address.find("http://", at + 8))
      address.replace(at, 7, "https://");
    const fs::path folder = qvl::data_folder() / "cabezas";
    std::string name = uuid + "-" + qvl::hex_lower(qvl::sha256(address)).substr(0, 10) + ".png";
    auto bytes = qvl::read_file_bytes(folder / name);
    if (!bytes || !*bytes) {
      failure = "no cached head at " + (folder / name).string();
      return false;
    }
    qvl::Json url(std::string("data:image/png;base64,") + qvl::base64_standard(**bytes));
    return url.is_string();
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
  std::vector<double> fresh, cached, floors;
  for (int i = 0; i < fresh_calls; ++i) fresh.push_back(timed(forget_everything, head_call));
  head_call();
  for (int i = 0; i < cached_calls; ++i) {
    cached.push_back(timed(nothing, head_call));
    floors.push_back(timed(nothing, floor));
  }
  for (const auto* times : {&fresh, &cached, &floors}) {
    if (std::any_of(times->begin(), times->end(), [](double t) { return t < 0; })) {
      std::printf("a call failed: %s\n", failure.c_str());
      return 1;
    }
  }

  const double ratio = median(cached) / median(floors);
  std::printf("account_head, median (10th..90th percentile) per call:\n");
  std::printf("  fresh profile and skin       %9.1f us  (%d calls)\n", median(fresh), fresh_calls);
  std::printf("  served from the head cache   %9.1f us  (%.1f..%.1f, %d calls)\n", median(cached),
              percentile(cached, 0.1), percentile(cached, 0.9), cached_calls);
  std::printf("  floor, the same steps alone  %9.1f us  (%.1f..%.1f, %d calls)\n", median(floors),
              percentile(floors, 0.1), percentile(floors, 0.9), cached_calls);
  for (const auto& entry : fs::directory_iterator(heads)) {
    std::printf("  cached head file             %9llu bytes\n",
                static_cast<unsigned long long>(entry.file_size()));
  }
  std::printf("ratio cached / floor (medians): %.3f (goal <= 1.2: %s)\n", ratio,
              ratio <= 1.2 ? "met" : "NOT met");
  return 0;
}
