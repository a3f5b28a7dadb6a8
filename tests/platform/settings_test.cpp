/*
 * Checks the Python archive digests: the ones the build pins, and how a JSON settings text may
 * override them per version.
 */
#include "platform/settings.h"

#include <gtest/gtest.h>

namespace qvl {
namespace {

// The digests are written out here apart from the build's table, so a change to either one shows.
const std::string PUBLISHED_3_13_3 =
    "59ff76e16e6597de47474fb22be69e7191a89116910d728ab735079b078e52db";
const std::string PUBLISHED_3_12_10 =
    "4acbed6dd1c744b0376e3b1cf57ce906f9dc9e95e68824584c8099a63025a3c3";

TEST(Settings, TheBuildPinsThePublishedDigestOfEachEmbeddablePackage) {
  EXPECT_EQ(Settings::build().python_archive_sha256,
            (std::map<std::string, std::string>{{"3.12.10", PUBLISHED_3_12_10},
                                                {"3.13.3", PUBLISHED_3_13_3}}));
}

// Members override per version and an unknown version is added to the table; the download base is
// taken as given.
TEST(Settings, ATestSettingsFileMayReplaceTheDigestOfEachVersion) {
  auto s =
      settings_from_json_text(R"({"python_download_base":"https://127.0.0.1:1",)"
                              R"("python_archive_sha256":{"3.13.3":"aa","9.9":"bb","3.12.10":7}})");
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->python_download_base, "https://127.0.0.1:1");
  // A member that is not text keeps the build's digest.
  EXPECT_EQ(s->python_archive_sha256,
            (std::map<std::string, std::string>{
                {"3.12.10", PUBLISHED_3_12_10}, {"3.13.3", "aa"}, {"9.9", "bb"}}));

  // A value that is not an object leaves the whole table exactly as the build pins it.
  auto untouched = settings_from_json_text(R"({"python_archive_sha256":"aa"})");
  ASSERT_TRUE(untouched) << untouched.error();
  EXPECT_EQ(untouched->python_archive_sha256, Settings::build().python_archive_sha256);
}

}  // namespace
}  // namespace qvl
