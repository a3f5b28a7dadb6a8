/// The program's folder and the user's data folder (XDG).
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/webview/app_gtk.h"

namespace qvl::webview {

// Reads the /proc/self/exe link to find the running program's folder; an empty path when the link
// cannot be read.
std::filesystem::path executable_dir() {
  std::error_code ec;
  // The error_code overload reports failure through ec instead of throwing.
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : exe.parent_path();
}

Result<std::filesystem::path> GtkAppCore::resource_dir() {
  auto dir = executable_dir();
  if (dir.empty()) return fail("no se encontró la carpeta del programa");
  return dir;
}

Result<std::filesystem::path> GtkAppCore::local_data_dir() {
  std::filesystem::path base;
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // A relative or empty XDG_DATA_HOME is ignored, and HOME, then the password database entry for
  // the user, supplies ~/.local/share instead.
  if (xdg && *xdg == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || *home != '/') {
      const passwd* pw = ::getpwuid(::getuid());
      home = pw ? pw->pw_dir : nullptr;
    }
    if (!home || *home != '/') return fail("no se encontró la carpeta de datos del usuario");
    base = std::filesystem::path(home) / ".local" / "share";
  }
  // Each configured identifier gets its own folder under the base.
  return base / context_.config.identifier;
}
}  // namespace qvl::webview
