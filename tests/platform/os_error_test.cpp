#include "platform/os_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace qvl {
namespace {

TEST(OsError, TheCLibrarysOwnWords) {
  // Every number the C library knows, and some it does not: strerror's words each time (copied
  // at once: the next call may reuse strerror's buffer).
  for (int e : {-1, 99999}) {
    std::string words = std::strerror(e);
    EXPECT_EQ(os_error_text(e), words) << e;
  }
  for (int e = 0; e <= 200; ++e) {
    std::string words = std::strerror(e);
    EXPECT_EQ(os_error_text(e), words) << e;
  }
  std::string no_entry = std::strerror(ENOENT);
  errno = ENOENT;
  EXPECT_EQ(last_os_error_text(), no_entry);
}

}  // namespace
}  // namespace qvl
