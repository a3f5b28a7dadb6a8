/*
 * Gives the C library's strerror message for an error number, or for errno.
 */
#include "platform/os_error.h"

#include <cerrno>
#include <cstring>

namespace qvl {

std::string os_error_text(int error_number) {
  return std::strerror(error_number);
}

std::string last_os_error_text() {
  return os_error_text(errno);
}

}  // namespace qvl
