#pragma once
/// The system's own words for an error number of the C library (errno and the POSIX calls).
#include <string>

namespace qvl {

/// The message for `error_number`, as strerror words it ("No such file or directory").
std::string os_error_text(int error_number);

/// The message for the calling thread's errno.
std::string last_os_error_text();

}  // namespace qvl
