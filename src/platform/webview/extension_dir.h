#pragma once
/// Where the shell finds its web-process extension: relative to its own executable, so that a
/// program copied or installed elsewhere never loads the extension of the tree it was built in.
#include <filesystem>
#include <vector>

#include "platform/result.h"

namespace qvl::webview {

/// The file name of the extension module.
inline constexpr const char* WEBEXT_FILE = "libquorvel-webext.so";

/// The folders looked in, in order: "webext" beside the executable (the build tree), then
/// "../lib/quorvel-launcher" (an installed program, bin/ beside lib/).
std::vector<std::filesystem::path> webext_dir_candidates(const std::filesystem::path& exe_dir);

/// The first candidate folder that holds WEBEXT_FILE.
Result<std::filesystem::path> find_webext_dir(const std::filesystem::path& exe_dir);

}  // namespace qvl::webview
