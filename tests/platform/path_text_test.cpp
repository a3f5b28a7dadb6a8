#include "platform/path_text.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace qvl {
namespace {
namespace fs = std::filesystem;

TEST(PathText, NonAsciiNamesNameTheSameFolderBothWays) {
  test::TempDir dir;
  for (std::string name : {"ñ", "José", "漢", "datos ñé漢"}) {
    fs::path folder = dir.path() / path_from_utf8(name);
    ASSERT_TRUE(fs::create_directory(folder)) << name;
    EXPECT_TRUE(fs::is_directory(path_from_utf8(path_to_utf8(dir.path()) + "/" + name))) << name;
    EXPECT_EQ(path_to_utf8(folder.filename()), name);
  }
}

#ifdef _WIN32
TEST(PathText, InvalidTextBecomesTheReplacementCharacter) {
  // Windows paths are UTF-16: what is not valid on either side becomes U+FFFD.
  EXPECT_EQ(path_from_utf8("a\xff"
                           "b"),
            fs::path(L"a\uFFFDb"));
  EXPECT_EQ(path_to_utf8(fs::path(std::wstring{L'a', wchar_t(0xD800)})), "a\uFFFD");
}
#else
TEST(PathText, PosixPathsKeepTheirBytes) {
  // Here a path is bytes: text that is not UTF-8 still names the file it names.
  const std::string bytes =
      "a\xff"
      "b";
  EXPECT_EQ(path_from_utf8(bytes).native(), bytes);
  EXPECT_EQ(path_to_utf8(fs::path(bytes)), bytes);
}
#endif

}  // namespace
}  // namespace qvl
