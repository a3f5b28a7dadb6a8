#pragma once
/// Finding the engine's files and provisioning its Python: the private interpreter (the Python
/// project's embeddable package), the system interpreter as a fallback, and the package groups.
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "platform/settings.h"
#include "platform/webview/app.h"

namespace qvl {

inline constexpr std::array<std::string_view, 2> ENGINE_PYTHON_VERSIONS = {"3.13.3", "3.12.10"};

/// The resource folder's "app", or a development tree's root; fails when "launcher.py" is missing.
Result<std::filesystem::path> find_launcher_dir(AppHandle& app);

/// The application's local data folder joined with "motor".
Result<std::filesystem::path> engine_dir(AppHandle& app);

/// The private interpreter's path, reused or provisioned; else the last failure text.
Result<std::filesystem::path> prepare_private_engine(AppHandle& app, const Settings& settings,
                                                     const std::filesystem::path& engine_dir,
                                                     const std::filesystem::path& launcher_dir);

/// GET to a file with progress in the start-up status after every read.
Done download_with_progress(AppHandle& app, const Settings& settings, const std::string& address,
                            const std::filesystem::path& file, const std::string& label);

/// True only when the program started, ran to its end and returned exit code 0.
bool run_hidden(const std::string& program, const std::vector<std::string>& args);

/// A system Python 3.10 or newer, or nothing.
std::optional<std::string> find_system_python();

/// Tests, installs and marks the engine's package groups.
Done install_package_groups(AppHandle& app, const std::string& interpreter,
                            const std::filesystem::path& engine_dir);

}  // namespace qvl
