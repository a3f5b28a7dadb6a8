/*
 * Tests the accounts dispatcher: which call names and arguments it answers itself, and which it
 * declines so the engine can take them. It also checks how listing and removal read and rewrite
 * the accounts file, including under concurrent upserts and when a named pipe sits at the file's
 * path. Every web service points at one loopback server that only counts requests and answers 404,
 * so a test can prove that no network call was made. A manual clock fixes the time. Each test gets
 * its own accounts data folder, and store() writes a document straight into it before a dispatch.
 */
#include "cuentas/dispatcher.h"
#include "manual_clock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "accounts_store_env.h"
#include "cuentas/signin.h"
#include "cuentas/store.h"
#include "loopback_server.h"
#include "test_support.h"

namespace qvl {
namespace {
namespace fs = std::filesystem;
using Kind = DispatchOutcome::Kind;
using test::json;
using test::read_file;
using test::write_file;

/// Every web service at one loopback server that counts the requests and answers 404.
class CountingServices {
 public:
  CountingServices() {
    // Any method on any path is counted, and the 404 keeps a request that does get through from
    // returning data.
    auto count = [this](const httplib::Request&, httplib::Response& res) {
      ++requests;
      res.status = 404;
    };
    server_.Get(".*", count);
    server_.Post(".*", count);
    server_.Put(".*", count);
    // The dispatcher reads the time from this manual clock, never from the system.
    clock_.set_unix_seconds(1700000000.0);
    std::string base = loopback_.url();
    env.settings = Settings::build();
    // All four service bases point at the same counting server.
    env.settings.microsoft_login_base = env.settings.xbox_user_auth_base = env.settings.xsts_base =
        env.settings.minecraft_services_base = base;
    env.clock = &clock_;
  }
  AccountsEnv env;
  std::atomic<int> requests{0};

 private:
  httplib::Server server_;
  test::Loopback<> loopback_{server_};
  ManualClock clock_;
};

class DispatcherTest : public ::testing::Test {
 protected:
  DispatchOutcome dispatch(std::string_view name, const Json& args = Json::array()) {
    return accounts_dispatch(services_.env, name, args, "1");
  }
  void store(const std::string& document) { write_file(data_.file(), document); }

  test::AccountsDataDir data_;
  CountingServices services_;
};

TEST(ArgString, OnlyATextElementOfAnArrayCounts) {
  // Only a text element at the index gives text, unchanged and untrimmed ("  b "). Numbers, null,
  // booleans, arrays, objects and index 7, one past the last element, all give the empty text.
  Json args = json(R"(["a",5,null,true,"  b ",["c"],{"0":"d"}])");
  struct Case {
    size_t index;
    const char* text;
  } cases[] = {{0, "a"}, {1, ""}, {2, ""}, {3, ""}, {4, "  b "}, {5, ""}, {6, ""}, {7, ""}};
  for (const auto& c : cases) EXPECT_EQ(arg_string(args, c.index), c.text) << c.index;
  // An argument value that is not an array gives the empty text even at index 0.
  for (const char* other : {R"({"0":"a"})", "null", R"("a")", "[]", "7"}) {
    EXPECT_EQ(arg_string(json(other), 0), "") << other;
  }
}

TEST(ValidPlayerName, ThreeToSixteenAsciiLettersDigitsOrUnderscores) {
  struct Case {
    const char* name;
    bool valid;
  } cases[] = {
      {"ab", false},
      {"abc", true},
      {"abcdefghijklmnop", true},
      {"abcdefghijklmnopq", false},
      {"___", true},
      {"Steve_2024", true},
      {"ZZ9", true},
      {"a-b", false},
      {"a b", false},
      {"abc ", false},
      {" abc", false},
      {"ñandú", false},
      {"abcñ", false},
      {"abc.", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(valid_player_name(c.name), c.valid) << c.name;
  // The view holds four characters with a NUL at index 2, so the check reads the whole length and
  // rejects the NUL rather than stopping at it.
  EXPECT_FALSE(valid_player_name(std::string_view("ab\0c", 4)));
}

TEST_F(DispatcherTest, AnswersOnlyExactNames) {
  // The stored token is never part of the listing below.
  store(R"({"accounts":[{"type":"microsoft","username":"Ana","uuid":"u1","mc_token":"t"}]})");
  DispatchOutcome listed = dispatch("list_accounts");
  ASSERT_EQ(listed.kind, Kind::Ok);
  EXPECT_EQ(listed.value, json(R"([{"type":"microsoft","username":"Ana","uuid":"u1"}])"));

  // Names that differ only in case, spacing, a trailing character or a newline are declined. So is
  // select_account, which the shell leaves to the engine.
  for (const char* name : {"List_accounts", "list_accountS", "list_accounts ", " list_accounts",
                           "list_account", "list_accountsx", "", "select_account",
                           "remove_account\n", "MS_BROWSER_CANCEL", "ms_browser_cancel()"}) {
    EXPECT_EQ(dispatch(name, json(R"(["u1"])")).kind, Kind::Declined) << name;
  }
  // Neither the listing nor the declined names made a web request.
  EXPECT_EQ(services_.requests.load(), 0);
}

TEST_F(DispatcherTest, PerAccountCallsOfAccountsNotManagedHereGoToTheEngine) {
  // Only a type of exactly "microsoft" with a text uuid makes an account managed here. A
  // capitalised or spaced type, a number, a missing or other type, and a numeric uuid all leave it
  // to the engine, as does a uuid not stored at all.
  store(R"({"accounts":[
      {"type":"Microsoft","uuid":"upper"},{"type":"microsoft ","uuid":"spaced"},
      {"type":7,"uuid":"number"},{"uuid":"untyped","mc_token":"t","mc_expires":1e12},
      {"type":"legacy","uuid":"legacy"},{"type":"microsoft","uuid":5}]})");
  for (const char* name :
       {"account_head", "account_name_info", "account_name_check", "account_name_change"}) {
    for (const char* uuid : {"upper", "spaced", "number", "untyped", "legacy", "5", "unknown"}) {
      // An invalid wanted name is the engine's to judge too: the gate comes first.
      EXPECT_EQ(dispatch(name, Json::array({uuid, "a b"})).kind, Kind::Declined)
          << name << " " << uuid;
    }
    // Arguments with no text element name the empty uuid, which no stored account here has, so
    // these decline too.
    for (const char* args : {"[]", "null", R"({"0":"upper"})", R"("upper")", "[5]"}) {
      EXPECT_EQ(dispatch(name, json(args)).kind, Kind::Declined) << name << " " << args;
    }
  }
  EXPECT_EQ(services_.requests.load(), 0) << "the gate runs before any network call";
}

TEST_F(DispatcherTest, HeadOfAManagedAccountWhoseSkinCannotBeFetchedIsNull) {
  // The second account is managed and has the empty uuid, so the calls with textless arguments
  // below find it.
  store(R"({"accounts":[{"type":"microsoft","uuid":"u1","username":"Ana","mc_token":"t",
                         "mc_expires":1e12,"refresh_token":"r","client_id":"c"},
                        {"type":"microsoft","uuid":"","mc_token":"t","mc_expires":1e12}]})");
  DispatchOutcome head = dispatch("account_head", json(R"(["u1"])"));
  ASSERT_EQ(head.kind, Kind::Ok);
  // The profile request meets the counting server's 404, and the dispatcher answers null rather
  // than an error.
  EXPECT_EQ(head.value, nullptr);

  // Arguments that hold no text name the account whose uuid is the empty text.
  for (const char* args : {"null", R"({"0":"u1"})", R"("u1")", "[123]"}) {
    DispatchOutcome empty = dispatch("account_head", json(args));
    ASSERT_EQ(empty.kind, Kind::Ok) << args;
    EXPECT_EQ(empty.value, nullptr) << args;
  }
}

TEST_F(DispatcherTest, RemovingAnUnknownUuidRewritesTheSameEntries) {
  const char* compact =
      R"({"accounts":[{"type":"microsoft","uuid":"u1"},{"type":"legacy","uuid":"u2"}],"z":1})";
  // The extra key "z" lets the rewrite show that keys beside "accounts" are kept.
  store(compact);
  DispatchOutcome removed = dispatch("remove_account", json(R"(["nobody"])"));
  ASSERT_EQ(removed.kind, Kind::Ok);
  EXPECT_EQ(removed.value, json(R"([{"type":"microsoft","username":null,"uuid":"u1"},
                                    {"type":"legacy","username":null,"uuid":"u2"}])"));
  // The file is rewritten even when nothing matched, in the pretty form, with every entry and the
  // other key kept.
  EXPECT_EQ(read_file(data_.file()), write_json_pretty(json(compact)));
}

TEST_F(DispatcherTest, RemovalDropsExactTextUuidsOfAnyType) {
  // The entries cover the same uuid under two types, near misses ("U1", "u1 "), the empty uuid,
  // missing, null, numeric and array uuids, and a bare text entry. The "theme" key must survive
  // every removal.
  const char* document = R"({"accounts":[
      {"type":"microsoft","uuid":"u1","n":1},{"type":"legacy","uuid":"u1","n":2},
      {"type":"microsoft","uuid":"U1"},{"uuid":"u1 "},{"uuid":""},{"type":"microsoft"},
      {"uuid":null},{"uuid":123},"u1",{"uuid":["u1"]}],"theme":"dark"})";
  struct Case {
    const char* args;
    const char* left;  // the "accounts" that stay
  } cases[] = {
      {R"(["u1","ignored"])",
       R"([{"type":"microsoft","uuid":"U1"},{"uuid":"u1 "},{"uuid":""},{"type":"microsoft"},
           {"uuid":null},{"uuid":123},"u1",{"uuid":["u1"]}])"},
      {"[]",
       R"([{"type":"microsoft","uuid":"u1","n":1},{"type":"legacy","uuid":"u1","n":2},
           {"type":"microsoft","uuid":"U1"},{"uuid":"u1 "},{"type":"microsoft"},
           {"uuid":null},{"uuid":123},"u1",{"uuid":["u1"]}])"},
      {"[123]", nullptr},
      {"null", nullptr},
      {R"({"0":"u1"})", nullptr},
      {R"("u1")", nullptr},
  };
  // cases[1] is the "[]" case, and the cases with a null list reuse it because their arguments
  // hold no text either.
  const char* empty_text_removed = cases[1].left;
  for (const auto& c : cases) {
    store(document);
    DispatchOutcome removed = dispatch("remove_account", json(c.args));
    ASSERT_EQ(removed.kind, Kind::Ok) << c.args;
    Json expected = json(document);
    expected["accounts"] = json(c.left ? c.left : empty_text_removed);
    EXPECT_EQ(load_accounts_document(), expected) << c.args;
    // In each case the answer equals the public listing of what is left in the file.
    EXPECT_EQ(removed.value, list_accounts_public()) << c.args;
  }
}

TEST_F(DispatcherTest, RemovalThatCannotSaveAnswersTheStoreText) {
  store(R"({"accounts":[{"type":"microsoft","uuid":"u1"}]})");
  std::string before = read_file(data_.file());
  // A directory at the temporary file's path makes the save fail. The accounts file stays as it
  // was, and the error is the system's text for EISDIR.
  fs::create_directory(data_.temporary());
  DispatchOutcome removed = dispatch("remove_account", json(R"(["u1"])"));
  ASSERT_EQ(removed.kind, Kind::Err);
  EXPECT_EQ(removed.error, std::strerror(EISDIR));
  EXPECT_EQ(read_file(data_.file()), before);
}

/// Runs `call` on a thread of its own and tells whether it ended within `bound`. A call stuck
/// opening the named pipe `fifo` is set free (a writer opens and closes the pipe) before this
/// returns, so a failing test leaves no thread behind.
bool ends_within(std::chrono::seconds bound, const fs::path& fifo,
                 const std::function<void()>& call) {
  // Set by the runner thread once the call returns and read by the polling loop, hence atomic.
  std::atomic<bool> done{false};
  std::thread runner([&] {
    call();
    done = true;
  });
  auto give_up = std::chrono::steady_clock::now() + bound;
  // Polls every 10 ms until the call ends or the bound passes.
  while (!done && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Recorded before any rescue below, so a call freed by the writer still counts as not ending in
  // time.
  bool ended = done;
  while (!done) {
    // A non-blocking write open of a FIFO succeeds only while a reader waits in open(), which then
    // returns. With no reader it fails with ENXIO and the loop simply tries again.
    if (int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); fd >= 0) ::close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  runner.join();
  return ended;
}

TEST_F(DispatcherTest, ANamedPipeAtTheAccountsFileHoldsNoCallAndIsNeverReplaced) {
  // A reader that opened this path as a file would block until a writer came, so each call must
  // run under ends_within.
  ASSERT_EQ(::mkfifo(data_.file().c_str(), 0600), 0) << std::strerror(errno);
  const std::string not_a_file = "accounts.json no es un archivo normal";
  DispatchOutcome listed, removed;
  Done upserted;
  // The listing, the removal and the upsert run one after another, each on its own thread.
  ASSERT_TRUE(ends_within(std::chrono::seconds(10), data_.file(),
                          [&] { listed = dispatch("list_accounts"); }));
  ASSERT_TRUE(ends_within(std::chrono::seconds(10), data_.file(),
                          [&] { removed = dispatch("remove_account", json(R"(["u1"])")); }));
  // The removal released the lock: a later save is not held behind it.
  ASSERT_TRUE(ends_within(std::chrono::seconds(10), data_.file(),
                          [&] { upserted = upsert_account(json(R"({"uuid":"u1"})")); }));
  ASSERT_EQ(listed.kind, Kind::Ok);
  // A non-regular file lists as no accounts, while both writers refuse with the same text.
  EXPECT_EQ(listed.value, Json::array());
  ASSERT_EQ(removed.kind, Kind::Err);
  EXPECT_EQ(removed.error, not_a_file);
  ASSERT_FALSE(upserted.has_value());
  EXPECT_EQ(upserted.error(), not_a_file);
  // The pipe was never replaced, and no temporary file was left beside it.
  EXPECT_TRUE(fs::is_fifo(data_.file()));
  EXPECT_FALSE(fs::exists(fs::symlink_status(data_.temporary())));
}

TEST_F(DispatcherTest, RemovalWithoutAFileWritesTheEmptyDocument) {
  DispatchOutcome removed = dispatch("remove_account", json(R"(["u1"])"));
  ASSERT_EQ(removed.kind, Kind::Ok);
  EXPECT_EQ(removed.value, Json::array());
  // Without a file, the removal saves the empty document in pretty form.
  EXPECT_EQ(read_file(data_.file()), "{\n  \"accounts\": []\n}");
}

TEST_F(DispatcherTest, RemovalsAndUpsertsAtOnceLoseNothing) {
  // Thirty-two removals of old-N and thirty-two upserts of new-N run at once on 64 threads.
  constexpr int kEach = 32;
  Json document = {{"accounts", Json::array()}};
  for (int i = 0; i < kEach; ++i) {
    document["accounts"].push_back({{"type", "microsoft"}, {"uuid", "old-" + std::to_string(i)}});
  }
  ASSERT_TRUE(save_accounts_document(document).has_value());
  std::vector<std::thread> threads;
  for (int i = 0; i < kEach; ++i) {
    threads.emplace_back(
        [this, i] { dispatch("remove_account", Json::array({"old-" + std::to_string(i)})); });
    threads.emplace_back([i] {
      (void)upsert_account({{"type", "microsoft"}, {"uuid", "new-" + std::to_string(i)}});
    });
  }
  for (auto& t : threads) t.join();
  Json accounts = load_accounts_document()["accounts"];
  // If every read-modify-write is kept whole, exactly the 32 new entries remain. A lost update
  // would leave an old one or drop a new one.
  ASSERT_EQ(accounts.size(), static_cast<size_t>(kEach));
  for (const Json& account : accounts) {
    EXPECT_TRUE(account["uuid"].get<std::string>().starts_with("new-")) << account;
  }
}

TEST_F(DispatcherTest, CancelAlwaysAnswersTrue) {
  // From either starting value the flag ends up set, and the object argument, not an array, is
  // ignored.
  for (bool before : {false, true}) {
    MS_BROWSER_CANCELLED = before;
    DispatchOutcome cancelled = dispatch("ms_browser_cancel", json(R"({"ignored":1})"));
    ASSERT_EQ(cancelled.kind, Kind::Ok);
    EXPECT_EQ(cancelled.value, true);
    EXPECT_TRUE(MS_BROWSER_CANCELLED.load());
  }
  // Reset so that later tests start with no cancellation.
  MS_BROWSER_CANCELLED = false;
}

}  // namespace
}  // namespace qvl
