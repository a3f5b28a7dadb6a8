#include "platform/browser.h"

#include "platform/process.h"

namespace qvl {
namespace {

/// The desktop's URL opener here; tests put a fake one first on PATH.
constexpr const char* LINUX_BROWSER_PROGRAM = "xdg-open";

/// On Windows the address goes to the URL protocol handler: "rundll32" with these two arguments,
/// started with CREATE_NO_WINDOW (0x08000000) as every child of the shell is.
[[maybe_unused]] constexpr const char* WINDOWS_BROWSER_PROGRAM = "rundll32";
[[maybe_unused]] constexpr const char* WINDOWS_URL_HANDLER = "url.dll,FileProtocolHandler";
[[maybe_unused]] constexpr unsigned long WINDOWS_CREATE_NO_WINDOW = 0x08000000;

}  // namespace

Done open_in_browser(const std::string& url) {
  ProcessSpec launch;
#ifdef _WIN32
  launch.program = WINDOWS_BROWSER_PROGRAM;
  launch.args = {WINDOWS_URL_HANDLER, url};
#else
  launch.program = LINUX_BROWSER_PROGRAM;
  launch.args = {url};
#endif
  return spawn_detached(launch);
}

}  // namespace qvl
