#pragma once
/// ZIP archives: extraction into a folder that no entry may leave.
#include <filesystem>
#include <string_view>

#include "platform/result.h"

namespace qvl {

/// True when an entry name stays inside the folder it is extracted into: not absolute (no
/// leading "/" or "\"), no drive letter such as "C:" in any part, and no ".." part ("/" and "\"
/// both separate parts).
bool is_safe_zip_entry_name(std::string_view name);

/// Extracts every entry of `archive` into `folder` (which must exist), keeping the archive's
/// relative paths and creating its folders. Every name is checked before anything is written: one
/// unsafe name fails the whole extraction. Recorded unix modes are kept (never group or other
/// write, never set-id bits), so an archived program stays executable.
Done extract_zip(const std::filesystem::path& archive, const std::filesystem::path& folder);

}  // namespace qvl
