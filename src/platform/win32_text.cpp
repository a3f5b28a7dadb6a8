/*
 * Converts between UTF-8 and the wide text of the Windows API by way of the UTF-16 routines. It
 * also turns Win32 error codes into the system's own message text in UTF-8.
 */
#include "platform/win32_text.h"

#include <windows.h>

#include "platform/unicode.h"

namespace qvl {

std::wstring wide_from_utf8(std::string_view text) {
  std::u16string wide = utf16_from_utf8(text);
  // wchar_t is 16 bits on Windows, so each UTF-16 unit is copied across one for one.
  return std::wstring(wide.begin(), wide.end());
}

std::string utf8_from_wide(std::wstring_view text) {
  return utf8_from_utf16_lossy(std::u16string(text.begin(), text.end()));
}

std::string windows_error_text(unsigned long code) {
  wchar_t* buffer = nullptr;
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  // Without a system message the code itself is reported, as in "error 87".
  if (length == 0 || buffer == nullptr) return "error " + std::to_string(code);
  std::wstring_view message(buffer, length);
  while (!message.empty() &&
         (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' ')) {
    message.remove_suffix(1);
  }
  std::string text = utf8_from_wide(message);
  // The buffer FormatMessageW allocated is freed only after the conversion has copied the text
  // out.
  LocalFree(buffer);
  return text;
}

std::string last_error_text() {
  return windows_error_text(GetLastError());
}

}  // namespace qvl
