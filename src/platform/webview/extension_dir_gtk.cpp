/*
 * Finds the folder holding the web-process extension from the executable's folder, trying each
 * candidate in order and naming every folder looked in when none holds the module.
 */
#include "platform/webview/extension_dir.h"

#include <system_error>

namespace qvl::webview {

std::vector<std::filesystem::path> webext_dir_candidates(const std::filesystem::path& exe_dir) {
  return {exe_dir / "webext", exe_dir.parent_path() / "lib" / "quorvel-launcher"};
}

Result<std::filesystem::path> find_webext_dir(const std::filesystem::path& exe_dir) {
  // Never a folder relative to the working folder.
  if (!exe_dir.is_absolute()) return fail("no se encontró la carpeta del programa");
  std::string looked;
  for (const auto& dir : webext_dir_candidates(exe_dir)) {
    std::error_code ec;
    // An error from the check counts as absent, so an unreadable folder is skipped instead of
    // ending the search.
    if (std::filesystem::is_regular_file(dir / WEBEXT_FILE, ec)) return dir;
    looked += (looked.empty() ? "" : ", ") + dir.string();
  }
  return fail(std::string("no se encontró ") + WEBEXT_FILE + " (buscado en " + looked + ")");
}

}  // namespace qvl::webview
