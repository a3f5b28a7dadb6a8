#pragma once
/// UTF-8 text into paths and back. Windows paths are UTF-16 and its narrow locale is not UTF-8, so
/// text never becomes a path through fs::path(std::string) nor back through path::string().
#include <filesystem>
#include <string>
#include <string_view>

namespace qvl {

/// The path named by UTF-8 text: the same bytes on POSIX, their UTF-16 on Windows (where each
/// invalid UTF-8 sequence becomes U+FFFD).
std::filesystem::path path_from_utf8(std::string_view text);

/// The path as UTF-8 text, for messages and for what goes to the page or the engine: the same
/// bytes on POSIX; on Windows an unpaired surrogate becomes U+FFFD.
std::string path_to_utf8(const std::filesystem::path& path);

}  // namespace qvl
