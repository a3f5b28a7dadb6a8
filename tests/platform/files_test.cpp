/*
 * Tests the file helpers. The readers return a Result holding an optional: nothing for a missing
 * path, and the strerror text for other failures. read_regular_file_bytes also refuses links,
 * directories, FIFOs and devices with messages that name only the last path component.
 * write_private_file leaves an owner-only file, also in place of a link. replace_file renames over
 * an existing file.
 */
#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "test_support.h"

namespace qvl {
namespace {
namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

TEST(ReadFileBytes, TellsAMissingFileFromOneThatCannotBeRead) {
  test::TempDir dir;
  // The NUL and 0xff bytes show the content comes back byte for byte.
  write_file(dir / "plain", std::string("a\0b\xff", 4));
  EXPECT_EQ(read_file_bytes(dir / "plain").value(), std::string("a\0b\xff", 4));
  EXPECT_EQ(read_file_bytes(dir / "missing").value(), std::nullopt);
  // A path below a regular file is reported as missing, not as an error.
  EXPECT_EQ(read_file_bytes(dir / "plain" / "below").value(), std::nullopt);
  fs::create_directory(dir / "folder");
  auto folder = read_file_bytes(dir / "folder");
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error(), std::strerror(EISDIR));
}

TEST(ReadRegularFileBytes, ReadsOnlyARegularFileAndNeverWaits) {
  test::TempDir dir;
  write_file(dir / "plain", "bytes");
  fs::create_directory(dir / "folder");
  fs::create_symlink(dir / "plain", dir / "link");
  fs::create_symlink(dir / "missing", dir / "dangling");
  // The FIFO has no writer, so a blocking open would hang here.
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0) << std::strerror(errno);

  EXPECT_EQ(read_regular_file_bytes(dir / "plain").value(), "bytes");
  EXPECT_EQ(read_regular_file_bytes(dir / "missing").value(), std::nullopt);
  EXPECT_EQ(read_regular_file_bytes(dir / "plain" / "below").value(), std::nullopt);
  struct Case {
    fs::path path;
    std::string error;
  } cases[] = {
      {dir / "folder", std::strerror(EISDIR)},
      {dir / "link", "link es un enlace simbólico, no un archivo normal"},
      {dir / "dangling", "dangling es un enlace simbólico, no un archivo normal"},
      // Opened without waiting for a writer, then refused.
      {dir / "pipe", "pipe no es un archivo normal"},
      {"/dev/null", "null no es un archivo normal"},
  };
  // Each message names only the last component, not the full path.
  for (const auto& c : cases) {
    auto read = read_regular_file_bytes(c.path);
    ASSERT_FALSE(read.has_value()) << c.path;
    EXPECT_EQ(read.error(), c.error);
  }
}

TEST(WritePrivateFile, CreatesAFreshFileForItsOwnerOnly) {
  test::TempDir dir;
  // Masking with perms::all compares only the read, write and execute bits.
  const auto owner_only = fs::perms::owner_read | fs::perms::owner_write;
  ASSERT_TRUE(write_private_file(dir / "new", "fresh").has_value());
  EXPECT_EQ(read_file(dir / "new"), "fresh");
  EXPECT_EQ(fs::status(dir / "new").permissions() & fs::perms::all, owner_only);

  write_file(dir / "old", "a much longer old content");
  // The old file is opened up to everyone, so the test shows its permissions narrowed and its
  // longer content cut to the new text.
  fs::permissions(dir / "old", fs::perms::all);
  ASSERT_TRUE(write_private_file(dir / "old", "short").has_value());
  EXPECT_EQ(read_file(dir / "old"), "short");
  EXPECT_EQ(fs::status(dir / "old").permissions() & fs::perms::all, owner_only);

  // A link in the way is replaced by the file; what it pointed to is left as it was.
  write_file(dir / "target", "theirs");
  fs::create_symlink(dir / "target", dir / "link");
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  // Each link is replaced by a regular file; the target keeps "theirs", and "nowhere" is never
  // created.
  for (const char* name : {"link", "dangling"}) {
    ASSERT_TRUE(write_private_file(dir / name, "mine").has_value()) << name;
    EXPECT_FALSE(fs::is_symlink(dir / name)) << name;
    EXPECT_EQ(read_file(dir / name), "mine") << name;
    EXPECT_EQ(fs::status(dir / name).permissions() & fs::perms::all, owner_only) << name;
  }
  EXPECT_EQ(read_file(dir / "target"), "theirs");
  EXPECT_FALSE(fs::exists(dir / "nowhere"));

  // A missing parent gives ENOENT; writing onto a directory gives EISDIR and leaves its contents
  // alone.
  auto into_missing = write_private_file(dir / "no" / "file", "x");
  ASSERT_FALSE(into_missing.has_value());
  EXPECT_EQ(into_missing.error(), std::strerror(ENOENT));
  fs::create_directories(dir / "busy" / "inside");
  auto onto_folder = write_private_file(dir / "busy", "x");
  ASSERT_FALSE(onto_folder.has_value());
  EXPECT_EQ(onto_folder.error(), std::strerror(EISDIR));
  EXPECT_TRUE(fs::is_directory(dir / "busy" / "inside"));
}

TEST(ReplaceFile, RenamesOverAnExistingFile) {
  test::TempDir dir;
  write_file(dir / "from", "new");
  write_file(dir / "to", "old");
  ASSERT_TRUE(replace_file(dir / "from", dir / "to").has_value());
  EXPECT_EQ(read_file(dir / "to"), "new");
  EXPECT_FALSE(fs::exists(dir / "from"));

  // The source is gone after the first rename, so this fails with ENOENT and "to" keeps its
  // content.
  auto missing = replace_file(dir / "from", dir / "to");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), std::strerror(ENOENT));
  EXPECT_EQ(read_file(dir / "to"), "new");

  fs::create_directories(dir / "busy" / "inside");
  write_file(dir / "from", "x");
  // Renaming a file onto a non-empty directory fails with EISDIR.
  auto onto_folder = replace_file(dir / "from", dir / "busy");
  ASSERT_FALSE(onto_folder.has_value());
  EXPECT_EQ(onto_folder.error(), std::strerror(EISDIR));
}

}  // namespace
}  // namespace qvl
