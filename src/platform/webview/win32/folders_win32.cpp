/*
 * Finds the folder of the running executable and the user's local data folder for an identifier.
 * UTF-8 text is turned into paths through u8string, so that non-ASCII names keep their characters.
 */
#include <windows.h>
// after windows.h
#include <knownfolders.h>
#include <shlobj.h>

#include "platform/environment.h"
#include "platform/webview/win32/folders_win32.h"
#include "platform/win32_text.h"

namespace qvl::webview::win32 {
namespace {

std::filesystem::path path_from_utf8(const std::string& text) {
  // A u8string source makes the path read the bytes as UTF-8 instead of the active code page.
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace

Result<std::filesystem::path> executable_folder() {
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
    if (n == 0) return fail("no se encontró la carpeta del programa: " + last_error_text());
    // A full buffer means the name was cut off, so the buffer doubles and the call repeats:
    // MAX_PATH, then twice that, and so on.
    if (n < name.size()) {
      name.resize(n);
      break;
    }
    name.resize(name.size() * 2);
  }
  return std::filesystem::path(name).parent_path();
}

Result<std::filesystem::path> local_data_folder(const std::string& identifier) {
  std::filesystem::path base;
  wchar_t* known = nullptr;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &known)) &&
      known != nullptr && *known != L'\0') {
    base = std::filesystem::path(known);
  } else if (auto env = environment_variable("LOCALAPPDATA"); env && !env->empty()) {
    base = path_from_utf8(*env);
  }
  // Freed whichever branch was taken; CoTaskMemFree accepts null.
  CoTaskMemFree(known);
  // An empty or relative base is refused, so data never lands relative to the working directory.
  if (base.empty() || !base.is_absolute())
    return fail("no se encontró la carpeta de datos del usuario");
  return base / path_from_utf8(identifier);
}

}  // namespace qvl::webview::win32
