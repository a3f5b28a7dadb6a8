#pragma once
/// Whole-file reads and writes the shell needs beyond <fstream>: files that only their owner may
/// read, reads that no planted link or pipe can divert or hold, and replacing a file in one step.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace qvl {

/// The file's bytes; nothing when there is no file at `path` (nor a folder on the way to it); the
/// system's text for any other fault.
Result<std::optional<std::string>> read_file_bytes(const std::filesystem::path& path);

/// The bytes of the regular file at `path`, opened without following a symbolic link there and
/// without waiting, so a named pipe or a device never holds the caller; nothing when there is no
/// file. A link or any other kind of file is a failure with a text that says so; a folder, and
/// every other fault, give the system's text.
Result<std::optional<std::string>> read_regular_file_bytes(const std::filesystem::path& path);

/// Creates `path` afresh, readable and writable by its owner only: whatever stands there first is
/// removed (a symbolic link itself, never what it points to) and the file is made exclusively,
/// never through a link. Writes `bytes` and flushes them to the disk, so that a rename after it
/// never exposes a short file.
Done write_private_file(const std::filesystem::path& path, std::string_view bytes);

/// Renames `from` over `to`, replacing an existing file in one step: a reader of `to` sees the old
/// file or the new one, never neither.
Done replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace qvl
