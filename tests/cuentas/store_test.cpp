/*
 * Tests the accounts store: where its folder is found, the exact JSON text it writes, how
 * unreadable files are read and backed up, and how upsert, find and list treat uuids. Each test
 * builds its own AccountsDataDir, and the assertions inspect its file, temporary and backup paths.
 * A successful save leaves neither a temporary file nor a backup behind unless the replaced file
 * was unreadable. The last tests cover failed saves, symlinks planted at the store's file names,
 * owner-only permissions and concurrent upserts.
 */
#include "cuentas/store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "accounts_store_env.h"
#include "test_support.h"

namespace qvl {
namespace {
namespace fs = std::filesystem;
using test::AccountsDataDir;
using test::json;
using test::read_file;
using test::ScopedEnv;
using test::write_file;

// A complete microsoft account entry, in which only the uuid and username vary between uses.
Json entry(const std::string& uuid, const std::string& username = "Steve") {
  return Json{{"client_id", "c"},      {"mc_expires", 1700003300.0}, {"mc_token", "mc"},
              {"refresh_token", "rt"}, {"type", "microsoft"},        {"username", username},
              {"uuid", uuid}};
}

// The accounts array as load reads it, which is empty when the file is missing or unreadable.
Json stored_accounts() {
  return load_accounts_document()["accounts"];
}

// The exact text a save writes for a document with no accounts: two-space indent and no final
// newline.
constexpr const char* SMALLEST_DOCUMENT = "{\n  \"accounts\": []\n}";

// A backslash is added unless the base is empty, already ends in a backslash or slash, or is a
// drive of one ASCII letter and a colon. So "C:" gives "C:.quorvel", but "1:" and "CC:" are no
// drives and get a backslash. Trailing spaces in the base are kept.
TEST(WindowsPathJoin, PutsABackslashOnlyWhereTheBaseNeedsOne) {
  struct Case {
    const char* base;
    const char* joined;
  } cases[] = {
      {R"(C:\Users\ana\AppData\Roaming)", R"(C:\Users\ana\AppData\Roaming\.quorvel)"},
      {"", ".quorvel"},
      {".", R"(.\.quorvel)"},
      {R"(C:\)", R"(C:\.quorvel)"},
      {"D:/games/", "D:/games/.quorvel"},
      {"C:", "C:.quorvel"},
      {"z:", "z:.quorvel"},
      {"1:", R"(1:\.quorvel)"},
      {"CC:", R"(CC:\.quorvel)"},
      {":", R"(:\.quorvel)"},
      {R"(\\server\share)", R"(\\server\share\.quorvel)"},
      {"datos ", R"(datos \.quorvel)"},
  };
  for (const auto& c : cases) EXPECT_EQ(windows_path_join(c.base, ".quorvel"), c.joined) << c.base;
}

TEST(DataFolder, FirstPresentVariableWins) {
  using Var = std::optional<std::string>;
  const std::string bad = "/datos/\xff\xfe";
  struct Case {
    Var quorvel_data, appdata, userprofile;
    fs::path folder;
  } cases[] = {
      {"/srv/quorvel", "/appdata", "/home/ana", "/srv/quorvel"},
      {"rel/datos ", std::nullopt, std::nullopt, "rel/datos "},
      {"", "/appdata", "/home/ana", ""},
      {bad, "/appdata", "/home/ana", "/appdata/.quorvel"},
      {std::nullopt, "/appdata", "/home/ana", "/appdata/.quorvel"},
      {std::nullopt, "", "/home/ana", ".quorvel"},
      {std::nullopt, std::nullopt, "/home/ana", "/home/ana/.quorvel"},
      {std::nullopt, bad, "/home/ana", "/home/ana/.quorvel"},
      {std::nullopt, std::nullopt, std::nullopt, "./.quorvel"},
      {std::nullopt, bad, bad, "./.quorvel"},
  };
  // The order is QUORVEL_DATA, then APPDATA, then USERPROFILE, and the first usable one decides.
  // QUORVEL_DATA is used as given, even when empty, while the other two get ".quorvel" joined on.
  // With none usable the folder is "./.quorvel"; a value holding the bytes in `bad` is passed over
  // like a missing one.
  for (const auto& c : cases) {
    ScopedEnv q("QUORVEL_DATA", c.quorvel_data), a("APPDATA", c.appdata),
        u("USERPROFILE", c.userprofile);
    EXPECT_EQ(data_folder(), c.folder) << c.folder;
    // The accounts file is "accounts.json" inside the chosen folder, in the empty-folder case too.
    EXPECT_EQ(accounts_file_path(), c.folder / "accounts.json") << c.folder;
  }
}

// A missing file reads as an empty document, and reading creates nothing on disk; only the first
// upsert creates the nested folders "a/b/c".
TEST(StoreFile, NoFileReadsEmptyAndTheFirstUpsertCreatesTheFolders) {
  AccountsDataDir data("a/b/c");
  EXPECT_EQ(load_accounts_document(), json(R"({"accounts":[]})"));
  EXPECT_EQ(list_accounts_public(), Json::array());
  EXPECT_FALSE(find_account("u1").has_value());
  EXPECT_FALSE(fs::exists(data.folder())) << "reading must not create the folder";

  ASSERT_TRUE(upsert_account(entry("u1")).has_value());
  EXPECT_EQ(stored_accounts(), Json::array({entry("u1")}));
  // A successful save leaves no temporary file, and a missing old file gives no backup.
  EXPECT_FALSE(fs::exists(data.temporary()));
  EXPECT_FALSE(fs::exists(data.backup()));
}

// Saves sort every object's keys by byte value, so "Alpha" comes before "accounts" and that before
// "zz", and account fields come out sorted whatever order they were given in.
TEST(StoreFile, WrittenFormIsExact) {
  AccountsDataDir data;
  ASSERT_TRUE(save_accounts_document(load_accounts_document()).has_value());
  EXPECT_EQ(read_file(data.file()), SMALLEST_DOCUMENT);

  Json entry_in_any_order = json(
      R"({"uuid":"u1","username":"Ana","type":"microsoft","refresh_token":"r","mc_token":"m",
          "mc_expires":1700003300.0,"client_id":"c"})");
  ASSERT_TRUE(
      save_accounts_document(json(R"({"zz":{"k":[]},"accounts":[],"Alpha":1})")).has_value());
  ASSERT_TRUE(upsert_account(entry_in_any_order).has_value());
  EXPECT_EQ(read_file(data.file()),
            "{\n"
            "  \"Alpha\": 1,\n"
            "  \"accounts\": [\n"
            "    {\n"
            "      \"client_id\": \"c\",\n"
            "      \"mc_expires\": 1700003300.0,\n"
            "      \"mc_token\": \"m\",\n"
            "      \"refresh_token\": \"r\",\n"
            "      \"type\": \"microsoft\",\n"
            "      \"username\": \"Ana\",\n"
            "      \"uuid\": \"u1\"\n"
            "    }\n"
            "  ],\n"
            "  \"zz\": {\n"
            "    \"k\": []\n"
            "  }\n"
            "}");

  // Integers keep their form, up to the largest unsigned 64-bit value. A whole float keeps its
  // ".0", so 12.0 stays a float, and 1e16 and 1.5e-7 keep their short exponent form. In strings,
  // control characters are escaped while "/" and byte 0x7F are written as they are.
  Json numbers_and_texts = json(
      R"({"accounts":[{"n":[5,-3,18446744073709551615,12.0,1e16,1.5e-7,12.25,-0.5],
          "s":"\"\\\b\t\n\f\r\u0001\u001f/\u007f é…"}]})");
  ASSERT_TRUE(save_accounts_document(numbers_and_texts).has_value());
  EXPECT_EQ(read_file(data.file()),
            "{\n"
            "  \"accounts\": [\n"
            "    {\n"
            "      \"n\": [\n"
            "        5,\n"
            "        -3,\n"
            "        18446744073709551615,\n"
            "        12.0,\n"
            "        1e16,\n"
            "        1.5e-7,\n"
            "        12.25,\n"
            "        -0.5\n"
            "      ],\n"
            "      \"s\": \"\\\"\\\\\\b\\t\\n\\f\\r\\u0001\\u001f/\x7f é…\"\n"
            "    }\n"
            "  ]\n"
            "}");
  // Reading the saved text back gives an equal document, so these number forms survive a round
  // trip.
  EXPECT_EQ(load_accounts_document(), numbers_and_texts);
}

// Every one of these is no accounts document: it reads as empty, and the save that replaces it
// keeps its bytes in accounts.json.bak.
TEST(StoreFile, UnreadableDocumentsReadEmptyAndTheirBytesAreKept) {
  const std::string valid = R"({"accounts":[{"uuid":"old","type":"microsoft"}]})";
  // Leading bytes before the object, a root that is no object, accounts that is no array or is
  // missing or null, trailing text, a truncated document and a stray byte inside a string each
  // make the file unreadable.
  const std::string cases[] = {
      "\xEF\xBB\xBF" + valid,
      "[]",
      R"({"accounts":{"uuid":"old"},"theme":"dark"})",
      R"({"theme":"dark"})",
      R"({"accounts":null})",
      "null",
      valid + " x",
      valid.substr(0, valid.size() - 1),
      R"({"accounts":[{"uuid":"old)"
      "\xff"
      R"("}]})",
  };
  for (const auto& bytes : cases) {
    AccountsDataDir data;
    write_file(data.file(), bytes);
    EXPECT_EQ(load_accounts_document(), json(R"({"accounts":[]})")) << bytes;
    EXPECT_EQ(list_accounts_public(), Json::array()) << bytes;
    EXPECT_FALSE(find_account("old").has_value()) << bytes;
    EXPECT_EQ(read_file(data.file()), bytes) << "loading never touches the file";

    // The upsert starts from the empty document, so the old entries are gone and only u1 remains,
    // while the original bytes move to the backup.
    ASSERT_TRUE(upsert_account(entry("u1")).has_value()) << bytes;
    EXPECT_EQ(load_accounts_document(), Json({{"accounts", Json::array({entry("u1")})}})) << bytes;
    EXPECT_EQ(read_file(data.backup()), bytes);
    // The backup gets owner read and write only, like the accounts file.
    EXPECT_EQ(fs::status(data.backup()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
  }
}

// The backup is written only when the replaced file is unreadable and not empty, and each such
// save overwrites it with the latest bad bytes.
TEST(StoreFile, BackupHoldsTheNewestUnreadableBytesAndOnlyThose) {
  AccountsDataDir data;
  write_file(data.file(), "first broken");
  ASSERT_TRUE(upsert_account(entry("u1")).has_value());
  EXPECT_EQ(read_file(data.backup()), "first broken");

  // Readable documents, and a file with no bytes at all, leave the backup alone.
  ASSERT_TRUE(upsert_account(entry("u2")).has_value());
  write_file(data.file(), "");
  // An empty file reads as an empty document, so u1 and u2 are dropped and u3 alone is stored, yet
  // the backup still holds the first broken text.
  ASSERT_TRUE(upsert_account(entry("u3")).has_value());
  EXPECT_EQ(read_file(data.backup()), "first broken");
  EXPECT_EQ(stored_accounts(), Json::array({entry("u3")}));

  write_file(data.file(), "second broken");
  ASSERT_TRUE(upsert_account(entry("u4")).has_value());
  EXPECT_EQ(read_file(data.backup()), "second broken");
}

// Members other than accounts are kept and written in sorted order. Entries that are no objects,
// like "junk", stay where they are, and the upserted account is removed from its old position and
// appended at the end.
TEST(StoreUpsert, KeepsOtherRootMembersAndMovesTheAccountToTheEnd) {
  AccountsDataDir data;
  write_file(data.file(),
             R"({"zeta":{"x":[1,2.5]},"accounts":[{"uuid":"a"},{"uuid":"b","extra":true},"junk"],
                 "Alpha":"kept"})");
  ASSERT_TRUE(upsert_account(entry("a", "Nuevo")).has_value());
  Json expected = json(R"({"Alpha":"kept","zeta":{"x":[1,2.5]},
                           "accounts":[{"uuid":"b","extra":true},"junk"]})");
  expected["accounts"].push_back(entry("a", "Nuevo"));
  EXPECT_EQ(load_accounts_document(), expected);
  std::string text = read_file(data.file());
  EXPECT_LT(text.find("\"Alpha\""), text.find("\"accounts\""));
  EXPECT_LT(text.find("\"accounts\""), text.find("\"zeta\""));
  // A readable document is replaced without a backup.
  EXPECT_FALSE(fs::exists(data.backup()));
}

// Upsert removes every entry with an equal uuid, not only the first. Uuids compare exactly, so "U"
// and "u " with its space both survive.
TEST(StoreUpsert, DropsEveryEntryWithTheSameUuid) {
  AccountsDataDir data;
  write_file(data.file(), R"({"accounts":[{"uuid":"u","n":1},{"uuid":"v"},{"uuid":"u","n":2},
                                          {"uuid":"U"},{"uuid":"u "}]})");
  // find_account returns the first matching entry, here the one with n 1.
  EXPECT_EQ(find_account("u"), json(R"({"uuid":"u","n":1})"));
  ASSERT_TRUE(upsert_account(json(R"({"uuid":"u","n":3})")).has_value());
  EXPECT_EQ(stored_accounts(),
            json(R"([{"uuid":"v"},{"uuid":"U"},{"uuid":"u "},{"uuid":"u","n":3}])"));
}

// The uuid member is compared as a JSON value, so 5 and 5.0 differ, as do 5 and "5", and true and
// 1. A non-object entry, or one with no uuid, counts as having a null uuid: {} matches
// {"uuid":null}, and 42 matches "text".
TEST(StoreUpsert, UuidsCompareAsJsonValuesWithIntegersAndFloatsApart) {
  struct Case {
    const char* new_entry;
    const char* stored;
    bool differs;
  } cases[] = {
      {R"({"uuid":5})", R"({"uuid":5})", false},
      {R"({"uuid":5})", R"({"uuid":5.0})", true},
      {R"({"uuid":5.0})", R"({"uuid":5.0})", false},
      {R"({"uuid":5})", R"({"uuid":"5"})", true},
      {R"({"uuid":-1})", R"({"uuid":18446744073709551615})", true},
      {R"({"uuid":"abc"})", R"({"uuid":"abc"})", false},
      {R"({"uuid":"abc"})", R"({"uuid":"ABC"})", true},
      {R"({"uuid":"abc"})", R"({"uuid":"abc "})", true},
      {R"({"uuid":true})", R"({"uuid":true})", false},
      {R"({"uuid":true})", R"({"uuid":false})", true},
      {R"({"uuid":true})", R"({"uuid":1})", true},
      {R"({})", R"({})", false},
      {R"({})", R"({"uuid":null})", false},
      {R"({"uuid":null})", R"(42)", false},
      {R"(42)", R"("text")", false},
      {R"({"uuid":"a"})", R"(42)", true},
      {R"({"uuid":"a"})", R"({})", true},
      {R"({"uuid":[1,"a"]})", R"({"uuid":[1,"a"]})", false},
      {R"({"uuid":[1]})", R"({"uuid":[1.0]})", true},
      {R"({"uuid":[1]})", R"({"uuid":[1,1]})", true},
      {R"({"uuid":{"a":{"b":[null]}}})", R"({"uuid":{"a":{"b":[null]}}})", false},
      {R"({"uuid":{"a":1}})", R"({"uuid":{"a":1.0}})", true},
      {R"({"uuid":{"a":1}})", R"({"uuid":{"b":1}})", true},
      {R"({"uuid":{"a":1}})", R"({"uuid":{"a":1,"b":1}})", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(account_uuid_differs(json(c.new_entry), json(c.stored)), c.differs)
        << c.new_entry << " / " << c.stored;
  }
  // A signed and an unsigned integer of one value are the same number.
  EXPECT_FALSE(account_uuid_differs(Json{{"uuid", int64_t{5}}}, json(R"({"uuid":5})")));
  // Opposite signs give different values, whichever integer types hold them.
  EXPECT_TRUE(account_uuid_differs(Json{{"uuid", int64_t{-5}}}, Json{{"uuid", uint64_t{5}}}));
}

// find_account takes text, so it matches string uuids only, and "5" never finds the numeric 5. An
// upsert with the number 5 replaces just the integer entry and leaves the float 5.0 and the string
// "5" in place.
TEST(StoreUpsert, NumericUuidIsReplacedOnlyByTheSameNumber) {
  AccountsDataDir data;
  const char* original = R"({"accounts":[{"uuid":5,"n":"int"},{"uuid":5.0,"n":"float"}]})";
  write_file(data.file(), original);
  EXPECT_FALSE(find_account("5").has_value());

  ASSERT_TRUE(upsert_account(json(R"({"uuid":"5","n":"text"})")).has_value());
  EXPECT_EQ(stored_accounts(), json(R"([{"uuid":5,"n":"int"},{"uuid":5.0,"n":"float"},
                                        {"uuid":"5","n":"text"}])"));
  ASSERT_TRUE(upsert_account(json(R"({"uuid":5,"n":"new"})")).has_value());
  EXPECT_EQ(stored_accounts(), json(R"([{"uuid":5.0,"n":"float"},{"uuid":"5","n":"text"},
                                        {"uuid":5,"n":"new"}])"));
  EXPECT_EQ(find_account("5"), json(R"({"uuid":"5","n":"text"})"));
}

TEST(StoreUpsert, EntriesWithoutUuidAndNonObjectsAreListedNeverFoundAndReplacedByNull) {
  AccountsDataDir data;
  write_file(data.file(), R"({"accounts":[{"type":"microsoft","username":"Sin","mc_token":"t"},
                                          7,{"uuid":"u","type":"legacy","secret":"s"},
                                          {"uuid":null},[1]]})");
  // The public list gives each entry's type, username and uuid, null where a field is missing or
  // the entry is no object, and never other fields such as tokens.
  EXPECT_EQ(list_accounts_public(), json(R"([
      {"type":"microsoft","username":"Sin","uuid":null},
      {"type":null,"username":null,"uuid":null},
      {"type":"legacy","username":null,"uuid":"u"},
      {"type":null,"username":null,"uuid":null},
      {"type":null,"username":null,"uuid":null}])"));
  // Entries without a string uuid are never found, neither by an empty text nor by "null".
  EXPECT_FALSE(find_account("").has_value());
  EXPECT_FALSE(find_account("null").has_value());

  // The new entry has no uuid, which counts as null. So it replaces every entry whose uuid is
  // missing or null and every non-object, and only "u" survives before the appended entry.
  ASSERT_TRUE(upsert_account(json(R"({"type":"x"})")).has_value());
  EXPECT_EQ(stored_accounts(), json(R"([{"uuid":"u","type":"legacy","secret":"s"},{"type":"x"}])"));
}

// Upsert appends, so the listing order is the order of the saves: b before a.
TEST(StoreList, ShowsOnlyTypeUsernameAndUuidInStoredOrder) {
  AccountsDataDir data;
  ASSERT_TRUE(upsert_account(entry("b", "Bea")).has_value());
  ASSERT_TRUE(upsert_account(entry("a", "Ana")).has_value());
  EXPECT_EQ(list_accounts_public(), json(R"([{"type":"microsoft","username":"Bea","uuid":"b"},
                                             {"type":"microsoft","username":"Ana","uuid":"a"}])"));
}

// An empty QUORVEL_DATA makes the folder empty, so the file is "accounts.json" relative to the
// working folder.
TEST(StoreFile, EmptyQuorvelDataMeansTheWorkingFolder) {
  test::TempDir work;
  ScopedEnv q("QUORVEL_DATA", "");
  fs::path before = fs::current_path();
  fs::current_path(work.path());
  Done saved = upsert_account(entry("u1"));
  std::optional<Json> found = find_account("u1");
  // The working folder is restored before any ASSERT. A failing ASSERT returns at once and would
  // leave later tests in the temporary folder.
  fs::current_path(before);
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_TRUE(found.has_value());
  EXPECT_TRUE(fs::is_regular_file(work / "accounts.json"));
}

TEST(StoreSave, FailureGivesTheSystemTextAndLeavesTheFileAsItWas) {
  {
    // A folder that cannot exist, since a regular file stands where its parent should be.
    AccountsDataDir data("blocker/datos");
    write_file(data.root() / "blocker", "a file");
    Done saved = upsert_account(entry("u1"));
    ASSERT_FALSE(saved.has_value());
    // ENOTDIR comes from the regular file standing where a folder of the path should be.
    EXPECT_EQ(saved.error(), std::strerror(ENOTDIR));
  }
  {
    // The temporary file cannot be written: a folder has its name.
    AccountsDataDir data;
    ASSERT_TRUE(upsert_account(entry("u1")).has_value());
    std::string before = read_file(data.file());
    // With a directory at the temporary file's name the save fails with EISDIR, and accounts.json
    // keeps the bytes of the u1 save.
    fs::create_directory(data.temporary());
    Done saved = upsert_account(entry("u2"));
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error(), std::strerror(EISDIR));
    EXPECT_EQ(read_file(data.file()), before);
  }
  {
    // "accounts.json" is a folder: it reads as empty and is never replaced.
    AccountsDataDir data;
    fs::create_directories(data.file() / "inside");
    EXPECT_EQ(list_accounts_public(), Json::array());
    Done saved = upsert_account(entry("u1"));
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error(), std::strerror(EISDIR));
    EXPECT_TRUE(fs::is_directory(data.file() / "inside"));
  }
}

// A symlink at accounts.json reads as no file, even when its target holds a valid document, and a
// save refuses with a fixed message. Both a present and a dangling target are tried, and the link,
// its target and the absence of a temporary file are checked afterwards.
TEST(StoreFile, ALinkAtTheAccountsFileIsNeitherFollowedNorReplaced) {
  for (bool target_exists : {true, false}) {
    AccountsDataDir data("datos");
    const std::string theirs = R"({"accounts":[{"uuid":"theirs","type":"microsoft"}]})";
    fs::path target = data.root() / "elsewhere.json";
    if (target_exists) write_file(target, theirs);
    fs::create_directories(data.folder());
    fs::create_symlink(target, data.file());

    EXPECT_EQ(list_accounts_public(), Json::array()) << target_exists;
    EXPECT_FALSE(find_account("theirs").has_value()) << target_exists;
    Done saved = upsert_account(entry("u1"));
    ASSERT_FALSE(saved.has_value()) << target_exists;
    EXPECT_EQ(saved.error(), "accounts.json es un enlace simbólico, no un archivo normal");
    EXPECT_TRUE(fs::is_symlink(data.file()));
    EXPECT_EQ(fs::exists(target), target_exists);
    if (target_exists) {
      EXPECT_EQ(read_file(target), theirs);
    }
    // symlink_status does not follow links, so even a dangling link left at the temporary name
    // would count as present.
    EXPECT_FALSE(fs::exists(fs::symlink_status(data.temporary())));
  }
}

// Links planted where a save writes its temporary file and its backup: whatever they point to is
// left alone, and the save writes files of its own in their place.
TEST(StoreSave, LinksAtTheTemporaryAndBackupFilesAreReplacedNeverFollowed) {
  // Each pass runs once with the link targets present and once with the links dangling.
  for (bool targets_exist : {true, false}) {
    AccountsDataDir data("datos");
    fs::create_directories(data.folder());
    // The broken bytes make the save write a backup, so the link at the backup name is exercised
    // as well.
    write_file(data.file(), "broken bytes");
    fs::path tmp_target = data.root() / "tmp-target", bak_target = data.root() / "bak-target";
    if (targets_exist) {
      write_file(tmp_target, "untouched");
      write_file(bak_target, "untouched");
    }
    fs::create_symlink(tmp_target, data.temporary());
    fs::create_symlink(bak_target, data.backup());

    Done saved = upsert_account(entry("u1"));
    ASSERT_TRUE(saved.has_value()) << saved.error();
    for (const auto& target : {tmp_target, bak_target}) {
      EXPECT_EQ(fs::exists(target), targets_exist) << target;
      if (targets_exist) {
        EXPECT_EQ(read_file(target), "untouched") << target;
      }
    }
    EXPECT_FALSE(fs::is_symlink(data.file()));
    EXPECT_EQ(stored_accounts(), Json::array({entry("u1")}));
    // No temporary entry remains, not even a link.
    EXPECT_FALSE(fs::exists(fs::symlink_status(data.temporary())));
    EXPECT_FALSE(fs::is_symlink(data.backup()));
    EXPECT_EQ(read_file(data.backup()), "broken bytes");
    EXPECT_EQ(fs::status(data.backup()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
  }
}

// The saved file ends up with owner read and write only, even when the old file and a leftover
// temporary were fully open.
TEST(StoreSave, FilesAreReadableByTheirOwnerOnly) {
  AccountsDataDir data;
  const auto owner_only = fs::perms::owner_read | fs::perms::owner_write;
  write_file(data.file(), SMALLEST_DOCUMENT);
  write_file(data.temporary(), "left over");
  fs::permissions(data.file(), fs::perms::all);
  fs::permissions(data.temporary(), fs::perms::all);
  ASSERT_TRUE(upsert_account(entry("u1")).has_value());
  EXPECT_EQ(fs::status(data.file()).permissions() & fs::perms::all, owner_only);

  // A temporary file that a failed save left behind is narrowed before it is written again.
  write_file(data.temporary(), "left over");
  fs::permissions(data.temporary(), fs::perms::all);
  ASSERT_TRUE(upsert_account(entry("u2")).has_value());
  EXPECT_EQ(fs::status(data.file()).permissions() & fs::perms::all, owner_only);
  // A closing brace as the last byte shows that the whole document was written and no tail of the
  // leftover text remains.
  EXPECT_EQ(read_file(data.file()).back(), '}');
}

// 64 threads upsert distinct uuids while a reader lists in a loop. Accounts only grow here, so a
// count that drops means the reader met a partial or missing file. A final count under 64 would
// mean one read-modify-write overwrote another.
TEST(StoreConcurrency, ParallelUpsertsLoseNoAccountAndReadersSeeWholeFiles) {
  AccountsDataDir data;
  constexpr int kWriters = 64;
  std::atomic<bool> done{false};
  std::atomic<bool> reader_saw_fault{false};
  std::thread reader([&] {
    size_t last = 0;
    while (!done.load()) {
      size_t now = list_accounts_public().size();
      if (now < last) reader_saw_fault = true;  // a torn file would read as empty
      last = now;
    }
  });
  std::vector<std::thread> writers;
  std::atomic<int> failures{0};
  for (int i = 0; i < kWriters; ++i) {
    writers.emplace_back([i, &failures] {
      if (!upsert_account(entry("uuid-" + std::to_string(i)))) ++failures;
    });
  }
  for (auto& t : writers) t.join();
  done = true;
  reader.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_FALSE(reader_saw_fault.load());
  Json accounts = stored_accounts();
  ASSERT_EQ(accounts.size(), static_cast<size_t>(kWriters));
  for (int i = 0; i < kWriters; ++i) {
    EXPECT_TRUE(find_account("uuid-" + std::to_string(i)).has_value()) << i;
  }
}

}  // namespace
}  // namespace qvl
