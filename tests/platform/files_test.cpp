#include "platform/files.h"

#include <gtest/gtest.h>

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
  write_file(dir / "plain", std::string("a\0b\xff", 4));
  EXPECT_EQ(read_file_bytes(dir / "plain").value(), std::string("a\0b\xff", 4));
  EXPECT_EQ(read_file_bytes(dir / "missing").value(), std::nullopt);
  EXPECT_EQ(read_file_bytes(dir / "plain" / "below").value(), std::nullopt);
  fs::create_directory(dir / "folder");
  auto folder = read_file_bytes(dir / "folder");
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error(), std::strerror(EISDIR));
}

TEST(WritePrivateFile, CreatesOrCutsAFileForItsOwnerOnly) {
  test::TempDir dir;
  const auto owner_only = fs::perms::owner_read | fs::perms::owner_write;
  ASSERT_TRUE(write_private_file(dir / "new", "fresh").has_value());
  EXPECT_EQ(read_file(dir / "new"), "fresh");
  EXPECT_EQ(fs::status(dir / "new").permissions() & fs::perms::all, owner_only);

  write_file(dir / "old", "a much longer old content");
  fs::permissions(dir / "old", fs::perms::all);
  ASSERT_TRUE(write_private_file(dir / "old", "short").has_value());
  EXPECT_EQ(read_file(dir / "old"), "short");
  EXPECT_EQ(fs::status(dir / "old").permissions() & fs::perms::all, owner_only);

  auto into_missing = write_private_file(dir / "no" / "file", "x");
  ASSERT_FALSE(into_missing.has_value());
  EXPECT_EQ(into_missing.error(), std::strerror(ENOENT));
}

TEST(ReplaceFile, RenamesOverAnExistingFile) {
  test::TempDir dir;
  write_file(dir / "from", "new");
  write_file(dir / "to", "old");
  ASSERT_TRUE(replace_file(dir / "from", dir / "to").has_value());
  EXPECT_EQ(read_file(dir / "to"), "new");
  EXPECT_FALSE(fs::exists(dir / "from"));

  auto missing = replace_file(dir / "from", dir / "to");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), std::strerror(ENOENT));
  EXPECT_EQ(read_file(dir / "to"), "new");

  fs::create_directories(dir / "busy" / "inside");
  write_file(dir / "from", "x");
  auto onto_folder = replace_file(dir / "from", dir / "busy");
  ASSERT_FALSE(onto_folder.has_value());
  EXPECT_EQ(onto_folder.error(), std::strerror(EISDIR));
}

}  // namespace
}  // namespace qvl
