/*
 * Tests the account name calls against a fake services host. next_name_change_at turns a change
 * date into the date thirty days later. name_change_info reads whether a change is allowed,
 * account_name_check asks whether a name is free, and account_name_change renames the account in
 * the store. Each NamesTest case starts from one stored valid account, queues replies per path on
 * fake_, then checks both the returned value and the requests fake_ recorded. The change tests
 * also read the accounts file and the shared profile cache, which a successful change empties and
 * a refused change or a failed save leaves in place.
 */
#include "cuentas/names.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>

#include "account_calls_fixture.h"
#include "cuentas/dispatcher.h"
#include "cuentas/profile_cache.h"
#include "cuentas/store.h"
#include "loopback_server.h"

#if defined(_WIN32)
#include "platform/win32_text.h"
#endif

namespace qvl {
namespace {
namespace fs = std::filesystem;
using test::FakeReply;
using test::json;
using test::PLAYER_UUID;
using test::STORED_MC_TOKEN;

// These are the paths the fake answers on. The wanted name goes into the path as given, so a test
// must pass the same text to available_path or change_path as to the call.
const std::string NAMECHANGE_PATH = "/minecraft/profile/namechange";
const char* const LENGTH_MESSAGE =
    "El nombre debe tener de 3 a 16 caracteres: letras, números o guion bajo (_).";
const char* const MICROSOFT_EXPIRED =
    "Tu sesión de Microsoft expiró. Quita la cuenta y vuelve a iniciar sesión.";

std::string available_path(const std::string& name) {
  return "/minecraft/profile/name/" + name + "/available";
}
std::string change_path(const std::string& name) {
  return "/minecraft/profile/name/" + name;
}

/// Puts one entry into the profile cache, so a test can see whether it was emptied.
void cache_some_profile() {
  // The lock guards an optional map. Emplacing it first means that a later reset to an empty
  // optional shows up as has_value() false, which profile_cache_present reads.
  auto cache = PROFILE_CACHE.lock();
  if (!cache->has_value()) cache->emplace();
  (**cache)["other-token"] = CachedProfile{Json{{"name", "Other"}}, Clock::Instant()};
}
// The cache counts as present while the optional holds a map, even an empty one; emptying it means
// resetting it to no map.
bool profile_cache_present() {
  auto cache = PROFILE_CACHE.lock();
  return cache->has_value();
}

// Thirty days are added through the calendar, with month lengths and leap years: 15 Jan plus 30 is
// 45, minus January's 31, giving 14 Feb. From 10 Feb 2024 it is 40 minus 29, giving 11 Mar; in
// 2023 it is 40 minus 28, giving 12 Mar. Month and day come back as two digits and the year as at
// least four characters, and everything after the first "T" is copied unchanged.
TEST(NextNameChangeAt, AddsThirtyDaysInTheSameTextForm) {
  struct Case {
    const char* changed_at;
    const char* next_at;
  } cases[] = {
      {"2024-01-15T10:00:00Z", "2024-02-14T10:00:00Z"},
      {"2024-02-10T08:00:00Z", "2024-03-11T08:00:00Z"},  // leap year
      {"2023-02-10T08:00:00Z", "2023-03-12T08:00:00Z"},
      {"2024-12-15T00:00:00.000Z", "2025-01-14T00:00:00.000Z"},
      {"2024-1-5Tx", "2024-02-04Tx"},
      {"2024-02-31T", "2024-04-01T"},
      {"5-01-01T", "0005-01-31T"},
      // Outside the calendar: month 13 is January after, month 0 December before, day 0 the
      // last day of the month before.
      {"2024-13-01T", "2025-01-31T"},
      {"2024-0-0T", "2023-12-30T"},
      // Year 0, month 0 is December of year -1: the minus sign counts toward four characters.
      {"0-+0-1T", "-001-12-31T"},
      {"+2024-+01-+05TZ", "2024-02-04TZ"},
      // Pieces after the third are not looked at; only the first "T" splits.
      {"2024-01-15-junk-99T10:00T", "2024-02-14T10:00T"},
      {"2024-01-15T", "2024-02-14T"},
      {"99999-12-31Trest", "100000-01-30Trest"},
  };
  // Out-of-range parts roll over before the addition. "2024-02-31" is 2 Mar 2024, so thirty days
  // later is 1 Apr. "2024-0-0" is December 2023, day 0, which is 30 Nov 2023, giving 30 Dec 2023.
  for (const auto& c : cases) {
    EXPECT_EQ(next_name_change_at(Json(c.changed_at)), std::optional<std::string>(c.next_at))
        << c.changed_at;
  }
}

// Each of the three pieces before the first "T" must be a whole decimal number with at most one
// leading plus and nothing around it. An empty piece, a missing day, spaces, hex or a fraction all
// give nothing.
TEST(NextNameChangeAt, NothingWhenTheDateCannotBeRead) {
  const char* texts[] = {
      "",
      "2024-01-15",            // no "T"
      "2024-01-15t10:00:00Z",  // only a capital T splits
      "2024-01T10:00:00Z",     // year and month only
      "2024T",
      "T",
      "-2024-01-15T00:00:00Z",  // a leading "-" splits off an empty first piece
      "2024--01-15T",
      "2024-01-T",
      "2024-01-15 T",
      " 2024-01-15T",
      "2024-+-1-15T",
      "++2024-01-15T",
      "+-2024-01-15T",
      "2024-0x1-15T",
      "2024-01-1.5T",
      "9223372036854775808-01-01T",  // beyond 64 bits
      "2024-99999999999999999999-01T",
  };
  for (const char* text : texts) {
    EXPECT_EQ(next_name_change_at(Json(text)), std::nullopt) << text;
  }
  // Only a JSON string is read. Null, a number, a boolean, an array holding a valid date and an
  // object all give nothing.
  for (const char* other : {"null", "20240115", "true", R"(["2024-01-15T"])", "{}"}) {
    EXPECT_EQ(next_name_change_at(json(other)), std::nullopt) << other;
  }
}

TEST(NextNameChangeAt, HugeNumbersGiveNothingInsteadOfWrapping) {
  const char* texts[] = {
      "9223372036854775807-01-01T",
      "9223372036854775807-12-31T",
      "0-9223372036854775807-01T",
      "0-1-9223372036854775807T",
  };
  // 9223372036854775807 is the largest signed 64-bit value. Moving a month, day or thirty days
  // from it would wrap, so the result is nothing, while a year near 2.5e16 still fits the day
  // count and is added normally.
  for (const char* text : texts) {
    EXPECT_EQ(next_name_change_at(Json(text)), std::nullopt) << text;
  }
  // Years far off but still inside the 64-bit day count go through.
  EXPECT_EQ(next_name_change_at(Json("25252734927766553-12-01T")),
            std::optional<std::string>("25252734927766553-12-31T"));
}

// Each test begins with one valid stored account for PLAYER_UUID, whose stored token the calls
// send as the bearer.
class NamesTest : public test::AccountCallsTest {
 protected:
  NamesTest() { store(Json::array({test::valid_account(PLAYER_UUID)})); }
};

TEST_F(NamesTest, InfoReadsTheServiceReplyAndComputesTheNextChange) {
  struct Case {
    const char* body;
    const char* expected;
  } cases[] = {
      {R"({"nameChangeAllowed":true,"changedAt":"2024-01-15T10:00:00Z","createdAt":"x"})",
       R"({"allowed":true,"changedAt":"2024-01-15T10:00:00Z","nextAt":"2024-02-14T10:00:00Z"})"},
      {R"({"nameChangeAllowed":false,"changedAt":"2024-01"})",
       R"({"allowed":false,"changedAt":"2024-01","nextAt":null})"},
      {R"({"nameChangeAllowed":true})", R"({"allowed":true,"changedAt":null,"nextAt":null})"},
      {R"({"nameChangeAllowed":"true","changedAt":20240115})",
       R"({"allowed":false,"changedAt":null,"nextAt":null})"},
      {R"([1,2])", R"({"allowed":false,"changedAt":null,"nextAt":null})"},
  };
  // Fields are taken only when they have the right JSON type. "allowed" is true only for the
  // boolean true, and "changedAt" is kept only as a string, passed on even when nextAt cannot be
  // computed from it. A reply that is not an object gives allowed false with both dates null.
  for (const auto& c : cases) {
    fake_.push(NAMECHANGE_PATH, FakeReply::json(200, json(c.body)));
    auto info = name_change_info(env_, PLAYER_UUID);
    ASSERT_TRUE(info.has_value()) << info.error();
    EXPECT_EQ(write_json_compact(*info), c.expected) << c.body;
  }
  // A 200 reply that is not JSON at all gives the same all-empty answer, not an error.
  fake_.push(NAMECHANGE_PATH, FakeReply::text(200, "<html>"));
  EXPECT_EQ(write_json_compact(name_change_info(env_, PLAYER_UUID).value()),
            R"({"allowed":false,"changedAt":null,"nextAt":null})");

  auto sent = fake_.requests_to(NAMECHANGE_PATH);
  // There is one request per case plus the HTML one, and the first shows the call is a GET with
  // the stored token and no body.
  ASSERT_EQ(sent.size(), std::size(cases) + 1);
  EXPECT_EQ(sent[0].method, "GET");
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + std::string(STORED_MC_TOKEN));
  EXPECT_EQ(sent[0].body, "");
}

// Only 200 counts as success. Any other status, 201 and 204 included, gives the status error text
// even though the body could have been read.
TEST_F(NamesTest, InfoFailsOnAnyOtherStatusWithoutReadingTheBody) {
  for (int status : {201, 204, 400, 401, 404, 429, 500}) {
    fake_.push(NAMECHANGE_PATH,
               FakeReply::json(status, Json{{"nameChangeAllowed", true}, {"changedAt", "x"}}));
    auto info = name_change_info(env_, PLAYER_UUID);
    ASSERT_FALSE(info.has_value()) << status;
    EXPECT_EQ(info.error(), "Mojang respondió con un error (" + std::to_string(status) + ").");
  }
}

// An expired account whose refresh is refused fails all three calls with the session text before
// any services path is contacted.
TEST_F(NamesTest, TokenAndTransportFailuresPassThroughUnchanged) {
  store(Json::array({test::expired_account(PLAYER_UUID)}));
  fake_.set_default(test::fake::TOKEN_PATH, FakeReply::json(400, Json{{"error", "invalid_grant"}}));
  EXPECT_EQ(name_change_info(env_, PLAYER_UUID).error(), MICROSOFT_EXPIRED);
  EXPECT_EQ(account_name_check(env_, PLAYER_UUID, "Alex").error(), MICROSOFT_EXPIRED);
  EXPECT_EQ(account_name_change(env_, PLAYER_UUID, "Alex").error(), MICROSOFT_EXPIRED);
  EXPECT_EQ(fake_.count(NAMECHANGE_PATH) + fake_.count(available_path("Alex")) +
                fake_.count(change_path("Alex")),
            0u);

  // An id that is not in the store has its own text.
  EXPECT_EQ(name_change_info(env_, "not-stored").error(), "Esa cuenta ya no está en el launcher.");

  store(Json::array({test::valid_account(PLAYER_UUID)}));
  // A port that nobody listens on: no HTTP reply at all.
  env_.settings.minecraft_services_base = "https://127.0.0.1:1";
  // Port 1 on the loopback address has no listener, so the transport fails and each call returns a
  // text beginning "sin conexión (".
  for (auto result :
       {name_change_info(env_, PLAYER_UUID), account_name_check(env_, PLAYER_UUID, "Alex"),
        account_name_change(env_, PLAYER_UUID, "Alex")}) {
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().starts_with("sin conexión (")) << result.error();
  }
}

// Names are checked locally first: 3 to 16 letters, digits or underscore, where ñ and ú do not
// count. "ab", the empty name, a space, a hyphen and 17 characters all fail with no token refresh
// and no request. The check call treats this as an answer, "INVALID", while the change call treats
// it as an error.
TEST_F(NamesTest, AnInvalidNameIsAnsweredBeforeAnyTokenOrRequest) {
  // This account's token would need a refresh, and the refresh would fail.
  store(Json::array({test::expired_account(PLAYER_UUID)}));
  fake_.set_default(test::fake::TOKEN_PATH, FakeReply::json(400, Json::object()));
  for (const char* name : {"ab", "", "a b", "name-with", "seventeen_letters", "ñandú"}) {
    EXPECT_EQ(account_name_check(env_, PLAYER_UUID, name).value(), Json("INVALID")) << name;
    EXPECT_EQ(account_name_change(env_, PLAYER_UUID, name).error(), LENGTH_MESSAGE) << name;
  }
  // The same through the dispatcher's arms.
  auto check = accounts_dispatch(env_, "account_name_check", Json::array({PLAYER_UUID, "ab"}), "1");
  // The dispatcher keeps that split: the check arm is Ok with the value, and the change arm is Err
  // with the length text.
  EXPECT_EQ(check.kind, DispatchOutcome::Kind::Ok);
  EXPECT_EQ(check.value, Json("INVALID"));
  auto change =
      accounts_dispatch(env_, "account_name_change", Json::array({PLAYER_UUID, "ab"}), "1");
  EXPECT_EQ(change.kind, DispatchOutcome::Kind::Err);
  EXPECT_EQ(change.error, LENGTH_MESSAGE);
  EXPECT_TRUE(fake_.requests().empty());
}

// The "status" string of a 200 reply is handed on word for word, even an unknown one. A missing or
// non-string status, or a body that is not JSON, becomes "NOT_ALLOWED".
TEST_F(NamesTest, CheckHandsOnTheServicesWordOrNotAllowed) {
  struct Case {
    FakeReply reply;
    const char* expected;
  } cases[] = {
      {FakeReply::json(200, Json{{"status", "AVAILABLE"}}), "AVAILABLE"},
      {FakeReply::json(200, Json{{"status", "DUPLICATE"}}), "DUPLICATE"},
      {FakeReply::json(200, Json{{"status", "something new"}}), "something new"},
      {FakeReply::json(200, Json::object()), "NOT_ALLOWED"},
      {FakeReply::json(200, Json{{"status", 1}}), "NOT_ALLOWED"},
      {FakeReply::text(200, "AVAILABLE"), "NOT_ALLOWED"},
  };
  for (const auto& c : cases) {
    fake_.push(available_path("Alex_99"), c.reply);
    auto answer = account_name_check(env_, PLAYER_UUID, "Alex_99");
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(*answer, Json(c.expected)) << c.reply.body;
  }
  auto sent = fake_.requests_to(available_path("Alex_99"));
  ASSERT_EQ(sent.size(), std::size(cases));
  EXPECT_EQ(sent[0].method, "GET");
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + std::string(STORED_MC_TOKEN));

  // A non-200 status is an error even when the body is usable.
  fake_.push(available_path("Alex_99"), FakeReply::json(429, Json{{"status", "AVAILABLE"}}));
  EXPECT_EQ(account_name_check(env_, PLAYER_UUID, "Alex_99").error(),
            "Mojang respondió con un error (429).");
}

TEST_F(NamesTest, ASuccessfulChangeStoresTheNameAndEmptiesTheProfileCache) {
  Json other = test::valid_account("ffffffffffffffffffffffffffffffff", "Other");
  // The extra field shows the other entry is written back whole, while the answer's list carries
  // only type, username and uuid.
  other["extra"] = "kept";
  store(Json::array({test::valid_account(PLAYER_UUID), other}));
  cache_some_profile();
  fake_.push(change_path("Alex"),
             FakeReply::json(200, Json{{"id", PLAYER_UUID}, {"name", "ALEX"}}));

  // The stored name comes from the reply, "ALEX", not from the asked "Alex", and the changed entry
  // is written at the end of the list.
  auto answer = account_name_change(env_, PLAYER_UUID, "Alex");
  ASSERT_TRUE(answer.has_value()) << answer.error();
  // The changed account moves to the end of the list.
  EXPECT_EQ(
      write_json_compact(*answer),
      R"({"accounts":[{"type":"microsoft","username":"Other","uuid":"ffffffffffffffffffffffffffffffff"},)"
      R"({"type":"microsoft","username":"ALEX","uuid":"0123456789abcdef0123456789abcdef"}],)"
      R"("name":"ALEX"})");
  Json expected = test::valid_account(PLAYER_UUID, "ALEX");
  EXPECT_EQ(stored_accounts(), Json::array({other, expected}));
  // A successful save resets the whole profile cache, including entries for other tokens.
  EXPECT_FALSE(profile_cache_present());

  auto sent = fake_.requests_to(change_path("Alex"));
  ASSERT_EQ(sent.size(), 1u);
  // The change is a PUT with an empty body and the stored token.
  EXPECT_EQ(sent[0].method, "PUT");
  EXPECT_EQ(sent[0].body, "");
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + std::string(STORED_MC_TOKEN));
}

TEST_F(NamesTest, AChangeReplyWithoutANameStoresTheWantedName) {
  Json entry = test::valid_account(PLAYER_UUID);
  entry.erase("username");
  store(Json::array({entry}));
  // When the reply's "name" is missing or not a string, or the body is not JSON, the asked name is
  // stored, and an entry that lacked "username" gains one.
  for (const char* body : {"{}", R"({"name":7})", "not json"}) {
    fake_.push(change_path("New_Name"), FakeReply::text(200, body, "application/json"));
    auto answer = account_name_change(env_, PLAYER_UUID, "New_Name");
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(answer->at("name"), "New_Name");
    EXPECT_EQ(stored_accounts().at(0).at("username"), "New_Name");
  }
}

// Status decides first: 403 always gives the thirty-day text, 400 and 409 read the body, and any
// other status, 201 included, gives the generic try-later text. A string "details"."status" is
// matched exactly against DUPLICATE or NOT_ALLOWED, and any other string gives the invalid-name
// text. Only when it is not a string is "errorMessage" searched for DUPLICATE before NOT_ALLOWED,
// so "DUPLICATE_NOT_ALLOWED" means taken. A body matching nothing gives the invalid-name text.
TEST_F(NamesTest, ARefusedChangeGivesTheFirstMatchingTextAndChangesNothing) {
  struct Case {
    int status;
    const char* body;
    const char* text;
  } cases[] = {
      {403, R"({"details":{"status":"DUPLICATE"}})",
       "Todavía no puedes cambiar el nombre: Mojang solo lo permite cada 30 días."},
      {403, "", "Todavía no puedes cambiar el nombre: Mojang solo lo permite cada 30 días."},
      {400, R"({"details":{"status":"NOT_ALLOWED"}})", "Mojang no permite ese nombre."},
      {400, R"({"errorMessage":"name is DUPLICATE here"})", "Ese nombre ya lo tiene alguien."},
      // "details"/"status" wins over "errorMessage" once it is a text, even an unhelpful one.
      {400, R"({"details":{"status":"OTHER"},"errorMessage":"DUPLICATE"})", "Nombre no válido."},
      {400, R"({"details":{"status":5},"errorMessage":"NOT_ALLOWED"})",
       "Mojang no permite ese nombre."},
      {400, R"({"details":"DUPLICATE"})", "Nombre no válido."},
      {409, R"({"errorMessage":"DUPLICATE_NOT_ALLOWED"})", "Ese nombre ya lo tiene alguien."},
      {500, R"({"errorMessage":"not_allowed"})",
       "Mojang respondió con un error (500). Intenta más tarde."},
      {429, "", "Mojang respondió con un error (429). Intenta más tarde."},
      {201, R"({"name":"Alex"})", "Mojang respondió con un error (201). Intenta más tarde."},
      {400, "", "Nombre no válido."},
  };
  // The cache is filled and the file read once before the loop, so the final checks cover every
  // refusal in the loop together.
  cache_some_profile();
  std::string before = test::read_file(data_.file());
  for (const auto& c : cases) {
    fake_.push(change_path("Alex"), FakeReply::text(c.status, c.body, "application/json"));
    auto answer = account_name_change(env_, PLAYER_UUID, "Alex");
    ASSERT_FALSE(answer.has_value()) << c.status << " " << c.body;
    EXPECT_EQ(answer.error(), c.text) << c.status << " " << c.body;
  }
  EXPECT_EQ(test::read_file(data_.file()), before);
  EXPECT_TRUE(profile_cache_present());
}

TEST_F(NamesTest, AChangeWhoseSaveFailsAnswersTheStoresTextAndKeepsTheCache) {
  cache_some_profile();
  // A folder where the store's temporary file should go makes the save fail.
  fs::create_directory(data_.temporary());
  // The save fails with the operating system's own text, access denied on Windows and
  // is-a-directory elsewhere. The file keeps its old bytes and the cache stays.
  std::string before = test::read_file(data_.file());
  fake_.push(change_path("Alex"), FakeReply::json(200, Json{{"name", "Alex"}}));
  auto answer = account_name_change(env_, PLAYER_UUID, "Alex");
  ASSERT_FALSE(answer.has_value());
#if defined(_WIN32)
  EXPECT_EQ(answer.error(), windows_error_text(5 /* ERROR_ACCESS_DENIED */));
#else
  EXPECT_EQ(answer.error(), std::make_error_code(std::errc::is_a_directory).message());
#endif
  EXPECT_EQ(test::read_file(data_.file()), before);
  EXPECT_TRUE(profile_cache_present());
}

/// A Minecraft services stand-in whose name change removes the account from the store while the
/// request is under way, as another page call could.
class RemovingNameService {
 public:
  // The handler counts calls and, during the PUT, overwrites the accounts file with only an entry
  // for another uuid, then answers 200 with the name. It captures this, so the object must outlive
  // any request. loopback_ is declared after server_ because it is built from it, and members are
  // initialised in declaration order.
  explicit RemovingNameService(fs::path accounts_file)
      : server_(test::test_tls().server_cert.c_str(), test::test_tls().server_key.c_str()) {
    server_.Put("/minecraft/profile/name/Alex",
                [this, accounts_file](const httplib::Request&, httplib::Response& res) {
                  ++changes;
                  test::write_file(accounts_file, R"({"accounts":[{"uuid":"left","type":"x"}]})");
                  res.set_content(R"({"name":"Alex"})", "application/json");
                });
  }
  std::string base() const { return loopback_.url(); }
  int changes = 0;

 private:
  httplib::SSLServer server_;
  test::Loopback<httplib::SSLServer> loopback_{server_};
};

// The store is read again after the PUT and the account is gone, so nothing is saved. The answer
// still lists what the file now holds, and the cache is still emptied because the change itself
// succeeded.
TEST_F(NamesTest, AChangeAfterTheAccountWasRemovedWritesNothingButEmptiesTheCache) {
  RemovingNameService service(data_.file());
  env_.settings.minecraft_services_base = service.base();
  cache_some_profile();
  auto answer = account_name_change(env_, PLAYER_UUID, "Alex");
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(service.changes, 1);
  // The answer lists keys as type, username, uuid, with username null for the entry lacking one.
  // The file has uuid before type, so the byte comparison below shows the file was not rewritten.
  EXPECT_EQ(write_json_compact(*answer),
            R"({"accounts":[{"type":"x","username":null,"uuid":"left"}],"name":"Alex"})");
  // Exactly what the other call wrote: the store did not save again.
  EXPECT_EQ(test::read_file(data_.file()), R"({"accounts":[{"uuid":"left","type":"x"}]})");
  EXPECT_FALSE(profile_cache_present());
}

}  // namespace
}  // namespace qvl
