#pragma once
/// Opens an address in the user's system browser.
#include <string>

#include "platform/result.h"

namespace qvl {

/// Starts the system browser on `url` and returns at once: no wait, no handles kept. The address
/// travels as one argument, never through a shell.
Done open_in_browser(const std::string& url);

}  // namespace qvl
