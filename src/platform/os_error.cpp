#include "platform/os_error.h"

#include <cerrno>
#include <system_error>

namespace qvl {

std::string os_error_text(int error_number) {
  // strerror's words, without its shared buffer: several threads report errors at once.
  return std::generic_category().message(error_number);
}

std::string last_os_error_text() {
  return os_error_text(errno);
}

}  // namespace qvl
