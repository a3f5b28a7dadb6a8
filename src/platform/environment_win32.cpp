#include <windows.h>

#include "platform/environment.h"
#include "platform/unicode.h"
#include "platform/win32_text.h"

namespace qvl {

std::optional<std::string> environment_variable(std::string_view name) {
  if (name.empty() || name.find('\0') != std::string_view::npos) return std::nullopt;
  std::wstring wide_name = wide_from_utf8(name);
  std::wstring value(64, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    DWORD n =
        GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      // Zero is both "not set" and "set to the empty text"; only the last error tells them apart.
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      value.clear();
      break;
    }
    if (n < value.size()) {
      value.resize(n);
      break;
    }
    value.resize(n);  // n counts the terminating NUL when the buffer was too small
  }
  return utf8_from_utf16(std::u16string(value.begin(), value.end()));
}

}  // namespace qvl
