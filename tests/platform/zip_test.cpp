/*
 * Tests the zip reader on three things: which entry names are accepted, how an extraction writes
 * files and folders with their recorded modes, and how failure is reported. Each test builds its
 * archive with test::write_zip in a TempDir and calls extract_zip, whose result carries an error
 * text on failure. A single unsafe name fails the whole extraction before anything is written. A
 * file that is no archive, or none at all, fails with a non-empty text.
 */
#include "platform/zip.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "provision_fixtures.h"
#include "test_support.h"

namespace qvl {
namespace {
namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::ZipItem;

// Both slashes separate components. A "." component, or a name that merely contains dots, is
// allowed. Any ".." component is refused, even "a/../b", which would stay inside. Empty names,
// rooted names and a drive letter in any component are refused, so "a/D:/evil" fails.
TEST(ZipEntryName, OnlyNamesThatStayInsideTheFolderAreSafe) {
  struct Case {
    const char* name;
    bool safe;
  };
  const Case cases[] = {
      {"python.exe", true},
      {"Lib/site-packages/x.py", true},
      {"Lib\\site-packages\\x.py", true},
      {"./a", true},
      {"a/./b", true},
      {"..a", true},
      {"a/..b/c..", true},
      {"dir/", true},
      {"", false},
      {"..", false},
      {"../evil", false},
      {"a/..", false},
      {"a/../../evil", false},
      {"a/../b", false},
      {"..\\evil", false},
      {"a\\..\\..\\evil", false},
      {"/abs/evil", false},
      {"\\abs\\evil", false},
      {"C:evil", false},
      {"c:/Windows/evil", false},
      {"a/D:/evil", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_safe_zip_entry_name(c.name), c.safe) << c.name;
}

TEST(ZipExtract, WritesFilesAndFoldersWithTheirRecordedModes) {
  TempDir dir;
  // A NUL, a 0xff byte and CRLF check that bytes land unchanged, with no text translation. The
  // length is given explicitly because of the NUL.
  const std::string binary("\x00\x01\xff\r\n", 5);
  test::write_zip(dir / "a.zip", {
                                     {.name = "empty/", .mode = 0755, .directory = true},
                                     {.name = "run.sh", .content = "#!/bin/sh\n", .mode = 0755},
                                     {.name = "data.bin", .content = binary, .mode = 0644},
                                     {.name = "open.txt", .content = "w", .mode = 0777},
                                     {.name = "Lib/site-packages/x.py", .content = "x = 1\n"},
                                     {.name = "win\\style.txt", .content = "bs"},
                                     {.name = "dos.txt", .content = "dos", .mode = std::nullopt},
                                 });
  fs::create_directories(dir / "out");
  // The older file is longer, so reading back exactly binary shows extraction truncates rather
  // than overwrites in place.
  test::write_file(dir / "out" / "data.bin", "an older, longer file");

  ASSERT_TRUE(extract_zip(dir / "a.zip", dir / "out"));

  const fs::path out = dir / "out";
  EXPECT_TRUE(fs::is_directory(out / "empty"));
  EXPECT_EQ(read_file(out / "run.sh"), "#!/bin/sh\n");
  EXPECT_EQ(read_file(out / "data.bin"), binary);
  EXPECT_EQ(read_file(out / "Lib" / "site-packages" / "x.py"), "x = 1\n");
  // A backslash separates folders as it does on Windows, so the entry lands in the same place.
  EXPECT_EQ(read_file(out / "win" / "style.txt"), "bs");
  // dos.txt records no mode at all and must still be written.
  EXPECT_EQ(read_file(out / "dos.txt"), "dos");

#if defined(_WIN32)
  // Windows keeps no mode bits, and its one attribute of the kind, read-only, would keep a later
  // provisioning from deleting the folder: every file stays writable.
  for (const char* name : {"run.sh", "data.bin", "open.txt", "dos.txt"}) {
    EXPECT_NE(fs::status(out / name).permissions() & fs::perms::owner_write, fs::perms::none)
        << name;
  }
#else
  auto perms = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::mask; };
  EXPECT_EQ(perms(out / "run.sh"), static_cast<fs::perms>(0755));
  EXPECT_EQ(perms(out / "data.bin"), static_cast<fs::perms>(0644));
  // Nobody but the owner may write what the archive brought.
  EXPECT_EQ(perms(out / "open.txt"), static_cast<fs::perms>(0755));
  // An entry with no recorded mode must not come out executable by its owner.
  EXPECT_EQ(fs::status(out / "dos.txt").permissions() & fs::perms::owner_exec, fs::perms::none);
#endif
}

TEST(ZipExtract, AnUnsafeEntryFailsTheWholeExtractionAndWritesNothing) {
  TempDir dir;
  const fs::path outside = dir / "outside";
  fs::create_directories(outside);
  // Built from the real temporary folder, so an absolute entry, if honoured, would create a file
  // that the check at the end would find.
  const std::string absolute = (outside / "abs-evil").string();
  for (const std::string& bad :
       {std::string("../evil"), std::string("a/../../evil"), std::string("..\\evil"), absolute}) {
    SCOPED_TRACE(bad);
    // Two levels deep, so "../evil" and "a/../../evil" would both resolve to out/evil.
    const fs::path target = dir / "out" / "motor";
    fs::create_directories(target);
    // The bad entry sits between two good ones. An empty target afterwards shows that not even
    // first.txt was written, so names are checked before any write.
    test::write_zip(dir / "a.zip", {{.name = "first.txt", .content = "1"},
                                    {.name = bad, .content = "evil"},
                                    {.name = "last.txt", .content = "2"}});

    auto extracted = extract_zip(dir / "a.zip", target);
    ASSERT_FALSE(extracted);
    // The text is a fixed prefix plus the entry name exactly as stored.
    EXPECT_EQ(extracted.error(), "entrada no válida en el archivo: " + bad);
    EXPECT_TRUE(fs::is_empty(target));
    EXPECT_FALSE(fs::exists(dir / "out" / "evil"));
    EXPECT_FALSE(fs::exists(dir / "evil"));
    EXPECT_FALSE(fs::exists(absolute));
    // Removing out makes each round start from a fresh, empty target.
    fs::remove_all(dir / "out");
  }
}

TEST(ZipExtract, AFileThatIsNoArchiveFailsWithTheReadersText) {
  TempDir dir;
  test::write_file(dir / "a.zip", "this is not an archive");
  auto not_zip = extract_zip(dir / "a.zip", dir.path());
  ASSERT_FALSE(not_zip);
  // The reader's text must name the archive it failed on.
  EXPECT_NE(not_zip.error().find("a.zip"), std::string::npos) << not_zip.error();

  auto missing = extract_zip(dir / "missing.zip", dir.path());
  ASSERT_FALSE(missing);
  EXPECT_FALSE(missing.error().empty());
}

}  // namespace
}  // namespace qvl
