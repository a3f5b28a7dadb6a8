// The Minecraft profile fetch and its process-wide cache, against the loopback services fake and a
// manual clock.
#include "cuentas/profile_cache.h"
#include "manual_clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "fake_services.h"
#include "sync_testing.h"

namespace qvl {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using test::FakeReply;
using test::FakeServices;
namespace fake = test::fake;

// Every profile differs only in its name, so comparing the whole value tells which queued reply a
// fetch was answered from.
Json profile_named(const std::string& name) {
  return Json{{"id", "0123456789abcdef0123456789abcdef"},
              {"name", name},
              {"skins", Json::array({{{"state", "ACTIVE"}, {"url", "http://textures/x"}}})}};
}

/// The cached entry for `token`, when there is one.
std::optional<CachedProfile> cached(const std::string& token) {
  // Takes the lock on the process-wide cache, an optional map keyed by token. A missing map and a
  // missing key both give nullopt, and a found entry comes back by value.
  auto cache = PROFILE_CACHE.lock();
  if (!cache->has_value()) return std::nullopt;
  auto found = (*cache)->find(token);
  if (found == (*cache)->end()) return std::nullopt;
  return found->second;
}

// Tells a missing map apart from a present but empty one, which the emptying and refusal tests
// rely on.
bool cache_present() {
  auto cache = PROFILE_CACHE.lock();
  return cache->has_value();
}

class ProfileCacheTest : public ::testing::Test {
 protected:
  // Builds env_ from services_ and clock_, which are declared above it and so are constructed
  // first. The process-wide cache is emptied before every test, so each test starts with no map at
  // all.
  ProfileCacheTest() : env_{services_.settings(), &clock_} { empty_profile_cache(); }

  /// A token no other test uses, so entries of earlier tests never answer.
  std::string token(const std::string& suffix = "") const {
    // The suffix lets one test hold several distinct tokens, such as
    // "mc-EachTokenHasItsOwnEntry-1" and "mc-EachTokenHasItsOwnEntry-2".
    return std::string("mc-") + ::testing::UnitTest::GetInstance()->current_test_info()->name() +
           suffix;
  }
  // Counts what reached the fake at the profile path, so it tells network fetches apart from
  // answers served out of the cache.
  size_t requests() const { return services_.count(fake::PROFILE_PATH); }

  FakeServices services_;
  ManualClock clock_;
  AccountsEnv env_;
};

TEST_F(ProfileCacheTest, FetchSendsTheBearerTokenAndGivesTheProfile) {
  // Queued replies answer before the fake's default reply for the path.
  services_.push(fake::PROFILE_PATH, FakeReply::json(200, profile_named("Alex")));
  ProfileFetch fetch = fetch_minecraft_profile(env_, token());
  ASSERT_EQ(fetch.kind, ProfileFetch::Kind::Profile) << fetch.error;
  EXPECT_EQ(fetch.profile, profile_named("Alex"));

  auto sent = services_.requests_to(fake::PROFILE_PATH);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "GET");
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + token());
}

// The entry serves while less than 120 s have passed since it was stored. At 119.9 s the first
// profile still comes back with one request, and at 120.0 s a second request is made.
TEST_F(ProfileCacheTest, EntryServesFor119WholeSeconds) {
  services_.push(fake::PROFILE_PATH, FakeReply::json(200, profile_named("First")));
  services_.push(fake::PROFILE_PATH, FakeReply::json(200, profile_named("Second")));
  ASSERT_EQ(fetch_minecraft_profile(env_, token()).kind, ProfileFetch::Kind::Profile);

  // With no time passed, the fetch is served from the entry stored by the one before it.
  ProfileFetch same_instant = fetch_minecraft_profile(env_, token());
  EXPECT_EQ(same_instant.profile, profile_named("First"));

  clock_.advance(milliseconds(119'900));
  ProfileFetch served = fetch_minecraft_profile(env_, token());
  ASSERT_EQ(served.kind, ProfileFetch::Kind::Profile);
  EXPECT_EQ(served.profile, profile_named("First"));
  EXPECT_EQ(requests(), 1u);

  clock_.advance(milliseconds(100));  // 120.0 s since the store
  ProfileFetch fresh = fetch_minecraft_profile(env_, token());
  ASSERT_EQ(fresh.kind, ProfileFetch::Kind::Profile);
  EXPECT_EQ(fresh.profile, profile_named("Second"));
  EXPECT_EQ(requests(), 2u);

  // The new reply starts a new reuse period.
  clock_.advance(seconds(100));
  // 100 s after the refetch is inside the new entry's period, so there is still no third request.
  EXPECT_EQ(fetch_minecraft_profile(env_, token()).profile, profile_named("Second"));
  EXPECT_EQ(requests(), 2u);
}

// Two tokens with alternating fetches make only two requests, and each token keeps the profile
// from its own first reply.
TEST_F(ProfileCacheTest, EachTokenHasItsOwnEntry) {
  services_.push(fake::PROFILE_PATH, FakeReply::json(200, profile_named("One")));
  services_.push(fake::PROFILE_PATH, FakeReply::json(200, profile_named("Two")));
  EXPECT_EQ(fetch_minecraft_profile(env_, token("-1")).profile, profile_named("One"));
  EXPECT_EQ(fetch_minecraft_profile(env_, token("-2")).profile, profile_named("Two"));
  EXPECT_EQ(fetch_minecraft_profile(env_, token("-1")).profile, profile_named("One"));
  EXPECT_EQ(fetch_minecraft_profile(env_, token("-2")).profile, profile_named("Two"));
  EXPECT_EQ(requests(), 2u);
  ASSERT_TRUE(cached(token("-1")));
  ASSERT_TRUE(cached(token("-2")));
}

TEST_F(ProfileCacheTest, RefusalAfterExpiryKeepsTheOldEntry) {
  struct Case {
    int status;
    ProfileFetch::Kind kind;
    std::string error;
  };
  // A 401 is Expired with an empty error. The other statuses are Failed, with texts chosen by
  // status alone, and 204 and 302 fall to the generic text with the number.
  const Case cases[] = {
      {401, ProfileFetch::Kind::Expired, ""},
      {404, ProfileFetch::Kind::Failed, "Esta cuenta no tiene Minecraft Java comprado."},
      {429, ProfileFetch::Kind::Failed, "Minecraft pidió esperar un poco. Intenta en un minuto."},
      {500, ProfileFetch::Kind::Failed, "Minecraft respondió con un error (500)."},
      {204, ProfileFetch::Kind::Failed, "Minecraft respondió con un error (204)."},
      {302, ProfileFetch::Kind::Failed, "Minecraft respondió con un error (302)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    // Each case gets its own token, so an entry left by one case never answers another.
    std::string t = token("-" + std::to_string(c.status));
    services_.push(fake::PROFILE_PATH, FakeReply::json(200, profile_named("Kept")));
    ASSERT_EQ(fetch_minecraft_profile(env_, t).kind, ProfileFetch::Kind::Profile);
    auto before = cached(t);
    ASSERT_TRUE(before);

    // After 120 s the entry is stale, so the fetch must go to the fake. The request count check
    // proves the failure came from the network and not from the cache.
    clock_.advance(seconds(120));
    size_t sent = requests();
    // The body is the same in every case, so the error text can depend only on the status.
    services_.push(fake::PROFILE_PATH, FakeReply::json(c.status, {{"error", "x"}}));
    ProfileFetch fetch = fetch_minecraft_profile(env_, t);
    EXPECT_EQ(requests(), sent + 1);
    EXPECT_EQ(fetch.kind, c.kind);
    EXPECT_EQ(fetch.error, c.error);
    auto after = cached(t);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->profile, before->profile);
    // stored_at is unchanged, so a failed refetch does not restart the reuse period either.
    EXPECT_EQ(after->stored_at, before->stored_at);
  }
}

TEST_F(ProfileCacheTest, RefusalStoresNothing) {
  services_.push(fake::PROFILE_PATH, FakeReply::json(404, {{"error", "NOT_FOUND"}}));
  EXPECT_EQ(fetch_minecraft_profile(env_, token()).kind, ProfileFetch::Kind::Failed);
  EXPECT_FALSE(cached(token()));
  // With no queued reply left, the fake's default answers the second fetch, and it is a profile
  // only because the refusal left nothing cached.
  EXPECT_EQ(fetch_minecraft_profile(env_, token()).kind, ProfileFetch::Kind::Profile);
  EXPECT_EQ(requests(), 2u);
}

// A 200 whose body is not JSON is still a success: its null profile is stored and is served again
// 60 s later without a request.
TEST_F(ProfileCacheTest, NonJsonSuccessIsCachedAsNull) {
  services_.push(fake::PROFILE_PATH, FakeReply::text(200, "<html>profile</html>", "text/html"));
  ProfileFetch first = fetch_minecraft_profile(env_, token());
  ASSERT_EQ(first.kind, ProfileFetch::Kind::Profile);
  EXPECT_TRUE(first.profile.is_null());

  clock_.advance(seconds(60));
  ProfileFetch second = fetch_minecraft_profile(env_, token());
  ASSERT_EQ(second.kind, ProfileFetch::Kind::Profile);
  EXPECT_TRUE(second.profile.is_null());
  EXPECT_EQ(requests(), 1u);
}

TEST_F(ProfileCacheTest, TransportFailureIsFailedWithTheConnectionText) {
  // This fake's certificate is refused by the client, so no reply arrives at all.
  FakeServices untrusted(FakeServices::Certificate::Untrusted);
  AccountsEnv env{untrusted.settings(), &clock_};
  ProfileFetch fetch = fetch_minecraft_profile(env, token());
  EXPECT_EQ(fetch.kind, ProfileFetch::Kind::Failed);
  // A transport error gives the connection text, without the bearer token in it, and stores
  // nothing.
  EXPECT_TRUE(fetch.error.starts_with("sin conexión (")) << fetch.error;
  EXPECT_EQ(fetch.error.find(token()), std::string::npos);
  EXPECT_FALSE(cached(token()));
}

// Emptying removes the map rather than clearing it. The next fetch requests again and creates the
// map anew.
TEST_F(ProfileCacheTest, EmptyingMakesTheMapAbsentAndTheNextFetchRequests) {
  ASSERT_EQ(fetch_minecraft_profile(env_, token()).kind, ProfileFetch::Kind::Profile);
  EXPECT_TRUE(cache_present());

  clock_.advance(seconds(1));
  empty_profile_cache();
  EXPECT_FALSE(cache_present());

  ASSERT_EQ(fetch_minecraft_profile(env_, token()).kind, ProfileFetch::Kind::Profile);
  EXPECT_EQ(requests(), 2u);
  EXPECT_TRUE(cache_present());
}

// A miss creates the map even when the reply is a refusal; only the entry is left out.
TEST_F(ProfileCacheTest, MissBeforeAnyReplyCreatesTheMap) {
  services_.push(fake::PROFILE_PATH, FakeReply::json(401, Json::object()));
  EXPECT_EQ(fetch_minecraft_profile(env_, token()).kind, ProfileFetch::Kind::Expired);
  EXPECT_TRUE(cache_present());
  EXPECT_FALSE(cached(token()));
}

/// Checks the broken-lock rules; the exit code of the child that runs it (0: they hold).
int check_broken_lock() {
  // Uses its own fake and clock, since it runs outside the fixture in the child process.
  FakeServices services;
  ManualClock clock;
  AccountsEnv env{services.settings(), &clock};
  bool ok = fetch_minecraft_profile(env, "t").kind == ProfileFetch::Kind::Profile;
  ok = ok && cached("t").has_value();

  // Everything below runs with the cache lock broken.
  break_for_test(PROFILE_CACHE);
  services.push(fake::PROFILE_PATH, FakeReply::json(200, profile_named("New")));
  ProfileFetch fetch = fetch_minecraft_profile(env, "t");
  ok = ok && fetch.kind == ProfileFetch::Kind::Profile && fetch.profile == profile_named("New");
  ok = ok && fetch_minecraft_profile(env, "other").kind == ProfileFetch::Kind::Profile;
  // Three requests: the first fetch, plus both fetches under the broken lock. So even "t", which
  // had an entry, was not served from the cache.
  ok = ok && services.count(fake::PROFILE_PATH) == 3;
  // Nothing was stored under the broken lock: the old entry is as it was, and no new one.
  ok = ok && cached("t")->profile != profile_named("New") && !cached("other");

  // Emptying under the broken lock leaves the map present.
  empty_profile_cache();
  ok = ok && cache_present();
  return ok ? 0 : 1;
}

// A broken lock stays broken for the rest of the process, so this runs in a child of its own.
TEST(ProfileCacheBrokenLock, EveryFetchRequestsAndEmptyingDoesNothing) {
  // The threadsafe style starts the child by running the test program again for just this test.
  // The broken lock therefore never reaches the parent's cache.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child's exit code carries the result, and the empty pattern accepts any output.
  EXPECT_EXIT(std::exit(check_broken_lock()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace qvl
