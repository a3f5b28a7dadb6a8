#pragma once
/// Whole-file reads and writes the shell needs beyond <fstream>: files that only their owner may
/// read, and replacing a file in one step.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace qvl {

/// The file's bytes; nothing when there is no file at `path` (nor a folder on the way to it); the
/// system's text for any other fault.
Result<std::optional<std::string>> read_file_bytes(const std::filesystem::path& path);

/// Creates `path` (or cuts an existing file to nothing) readable and writable by its owner only,
/// writes `bytes` and flushes them to the disk, so that a rename after it never exposes a short
/// file.
Done write_private_file(const std::filesystem::path& path, std::string_view bytes);

/// Renames `from` over `to`, replacing an existing file in one step: a reader of `to` sees the old
/// file or the new one, never neither.
Done replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace qvl
