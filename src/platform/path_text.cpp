/*
 * Converts between UTF-8 text and filesystem paths: on Windows through UTF-16 using the unicode
 * helpers, elsewhere by copying the bytes unchanged, so no locale takes part.
 */
#include "platform/path_text.h"

#include "platform/unicode.h"

namespace qvl {

std::filesystem::path path_from_utf8(std::string_view text) {
#ifdef _WIN32
  std::u16string wide = utf16_from_utf8(text);
  return std::filesystem::path(std::wstring(wide.begin(), wide.end()));
#else
  return std::filesystem::path(std::string(text));
#endif
}

std::string path_to_utf8(const std::filesystem::path& path) {
#ifdef _WIN32
  const std::wstring& wide = path.native();
  return utf8_from_utf16_lossy(std::u16string(wide.begin(), wide.end()));
#else
  return path.native();
#endif
}

}  // namespace qvl
