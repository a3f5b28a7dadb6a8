/*
 * Checks find_webext_dir, which locates the folder holding the WEBEXT_FILE module relative to a
 * given executable folder. Each case builds a fresh temporary tree and writes the module into the
 * listed folders. It then compares the result after lexical normalization or, on failure, checks
 * that the error text names the missing file.
 */
#include <gtest/gtest.h>

#include <optional>

#include "platform/webview/extension_dir.h"
#include "test_support.h"

namespace qvl::webview {
namespace {

namespace fs = std::filesystem;

TEST(WebviewExtensionDir, FoundRelativeToTheExecutable) {
  // All paths in a case are relative to the temporary root; found is empty when no folder should
  // qualify.
  struct Case {
    const char* what;
    std::vector<const char*> modules;  // folders under the root that hold the module
    const char* exe_dir;               // under the root
    std::optional<const char*> found;  // under the root
  } cases[] = {
      {"the build tree: webext beside the executable", {"build/webext"}, "build", "build/webext"},
      {"an installed program: bin/ beside lib/",
       {"p/lib/quorvel-launcher"},
       "p/bin",
       "p/lib/quorvel-launcher"},
      {"both: the one beside the executable",
       {"p/bin/webext", "p/lib/quorvel-launcher"},
       "p/bin",
       "p/bin/webext"},
      {"a copy of the executable alone", {"build/webext"}, "copy", std::nullopt},
      {"an empty folder is not the module", {}, "p/bin", std::nullopt},
  };
  for (const auto& c : cases) {
    test::TempDir root;
    for (const char* dir : c.modules) {
      fs::create_directories(root / dir);
      test::write_file(root.path() / dir / WEBEXT_FILE, "module");
    }
    fs::create_directories(root / c.exe_dir);
    // This empty folder exists in every case, so it counts only where the module was written into
    // it; the empty-folder case depends on that.
    fs::create_directories(root / "p/lib/quorvel-launcher");  // a folder without the module
    auto dir = find_webext_dir(root / c.exe_dir);
    if (c.found) {
      // On failure the error text is printed, so a wrong search shows what was looked for.
      ASSERT_TRUE(dir) << c.what << ": " << dir.error();
      EXPECT_EQ(dir->lexically_normal(), (root / *c.found).lexically_normal()) << c.what;
    } else {
      ASSERT_FALSE(dir) << c.what;
      EXPECT_NE(dir.error().find(WEBEXT_FILE), std::string::npos) << dir.error();
    }
  }
}

TEST(WebviewExtensionDir, NeverRelativeToTheWorkingFolder) {
  // An empty path and a relative path must both fail rather than be resolved against the process's
  // current folder.
  EXPECT_FALSE(find_webext_dir(fs::path()));
  EXPECT_FALSE(find_webext_dir("build"));
}

}  // namespace
}  // namespace qvl::webview
