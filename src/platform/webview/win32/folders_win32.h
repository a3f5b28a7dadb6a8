#pragma once
/// The application's folders on Windows.
#include <filesystem>
#include <string>

#include "platform/result.h"

namespace qvl::webview::win32 {

/// The resource folder: the folder of this executable.
Result<std::filesystem::path> executable_folder();

/// The local data folder: the user's local application data folder (the known folder, else
/// %LOCALAPPDATA%) joined with `identifier`.
Result<std::filesystem::path> local_data_folder(const std::string& identifier);

}  // namespace qvl::webview::win32
