/*
 * Kills a process in the middle of repeated saves and checks that the accounts file is then, byte
 * for byte, either the old or the new document, with owner-only permissions. A forked child saves
 * the two documents in turn without end until SIGKILL arrives after a random pause. The parent
 * inspects the file after each of 300 kills. Both documents are readable, so no save ever has
 * cause to write a backup.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "accounts_store_env.h"
#include "cuentas/store.h"
#include "test_support.h"

namespace qvl {
namespace {
namespace fs = std::filesystem;

/// A document large enough that a save takes a while, so kills land in every phase of it.
Json big_document(const std::string& tag) {
  Json accounts = Json::array();
  for (int i = 0; i < 400; ++i) {
    accounts.push_back(Json{{"client_id", "client-" + tag},
                            {"mc_expires", 1700000000.5 + i},
                            {"mc_token", std::string(300, static_cast<char>('a' + i % 26)) + tag},
                            {"refresh_token", "refresh-" + tag + "-" + std::to_string(i)},
                            {"type", "microsoft"},
                            {"username", "Jugador" + std::to_string(i)},
                            {"uuid", tag + "-" + std::to_string(i)}});
  }
  return Json{{"accounts", accounts}, {"version", tag}};
}

TEST(StoreCrash, KillDuringSavesLeavesTheOldOrTheNewDocument) {
  test::AccountsDataDir data;
  const Json old_doc = big_document("old"), new_doc = big_document("new");
  const std::string old_text = write_json_pretty(old_doc), new_text = write_json_pretty(new_doc);
  // Starts from the old document on disk, so even the first kill leaves a whole file to compare.
  ASSERT_TRUE(save_accounts_document(old_doc).has_value());

  std::mt19937 rng(std::random_device{}());
  std::uniform_int_distribution<int> pause_us(0, 4000);
  constexpr int kRuns = 300;
  for (int run = 0; run < kRuns; ++run) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (;;) {
        // A failed save ends the child with its own status, which the signal check below reports
        // as a failure.
        if (!save_accounts_document(new_doc) || !save_accounts_document(old_doc)) _exit(3);
      }
    }
    // A pause of 0 to 4000 microseconds spreads the kills over every phase of a save.
    std::this_thread::sleep_for(std::chrono::microseconds(pause_us(rng)));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the saving child stopped by itself, run " << run;

    std::string now = test::read_file(data.file());
    ASSERT_TRUE(now == old_text || now == new_text) << "run " << run << ": " << now.size();
    ASSERT_EQ(fs::status(data.file()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
  }
  // No backup appears, since no save here ever replaced an unreadable file.
  EXPECT_FALSE(fs::exists(data.backup()));
}

}  // namespace
}  // namespace qvl
