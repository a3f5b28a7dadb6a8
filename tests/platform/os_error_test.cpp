#include "platform/os_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace qvl {
namespace {

TEST(OsError, TheCLibrarysOwnWords) {
  // Every number the C library knows, and some it does not: strerror's words each time.
  for (int e = -1; e <= 200; ++e) EXPECT_EQ(os_error_text(e), std::strerror(e)) << e;
  EXPECT_EQ(os_error_text(99999), std::strerror(99999));
  errno = ENOENT;
  EXPECT_EQ(last_os_error_text(), std::strerror(ENOENT));
}

}  // namespace
}  // namespace qvl
