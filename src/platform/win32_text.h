#pragma once
/// Text at the edge of the Windows API, for the platform's Windows files only: UTF-8 into the
/// wide API, and the system's own messages for its error codes.
#include <string>
#include <string_view>

namespace qvl {

/// UTF-8 text as the UTF-16 the wide API takes; each invalid sequence becomes U+FFFD.
std::wstring wide_from_utf8(std::string_view text);

/// UTF-16 from the wide API as UTF-8; each unpaired surrogate becomes U+FFFD.
std::string utf8_from_wide(std::wstring_view text);

/// The system's message for a Win32 or Winsock error code, in UTF-8, without the final line end.
std::string windows_error_text(unsigned long code);

/// The message of the calling thread's last error (GetLastError).
std::string last_error_text();

}  // namespace qvl
