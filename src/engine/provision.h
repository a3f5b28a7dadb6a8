#pragma once
/// Finding the engine's files and provisioning its Python: the private interpreter (the Python
/// project's embeddable package), the system interpreter as a fallback, and the package groups.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "platform/settings.h"
#include "platform/webview/app.h"

namespace qvl {

inline constexpr std::array<std::string_view, 2> ENGINE_PYTHON_VERSIONS = {"3.13.3", "3.12.10"};

/// Found in the lower-cased executable path of a development build (one backslash, as Windows
/// writes it).
inline constexpr std::string_view DEVELOPMENT_PATH_MARK = "src-tauri\\target";
/// A development tree's root lies this many folders above the executable.
inline constexpr int DEVELOPMENT_ROOT_DEPTH = 5;

/// File names inside `engine_dir`.
inline constexpr std::string_view ENGINE_DIR_NAME = "motor";
inline constexpr std::string_view ENGINE_INTERPRETER = "python.exe";
inline constexpr std::string_view ENGINE_READY_MARKER = ".motor";
inline constexpr std::string_view ENGINE_ARCHIVE = "motor.zip";
inline constexpr std::string_view PIP_BOOTSTRAP_SCRIPT = "get-pip.py";

/// Downloads stream through one buffer of this size straight into the file.
inline constexpr size_t DOWNLOAD_BUFFER_SIZE = 262'144;
inline constexpr std::chrono::seconds DOWNLOAD_TIMEOUT{900};

/// Whether a file or folder exists at a path (the file system can report its attributes).
using PathExists = std::function<bool(const std::filesystem::path&)>;
bool path_exists(const std::filesystem::path& path);

/// This program's executable path, asked afresh at each call.
using ExeLookup = std::function<Result<std::filesystem::path>()>;

/// ASCII letters lower-cased, every other byte kept. The path rules below look for ASCII marks;
/// Unicode lower-casing turns no other character into one of their letters followed by the
/// mark's next character, so this finds the same matches.
std::string ascii_lower(std::string_view s);

/// True when the lower-cased executable path text holds "src-tauri\target".
bool is_development_exe_path(std::string_view exe_text);

/// A development tree's root: the 5th ancestor of `exe`, when `exe_text` (the executable's path
/// read again, "" when that failed) marks a development build and the ancestor holds
/// "launcher.py".
std::optional<std::filesystem::path> development_root(const std::filesystem::path& exe,
                                                      std::string_view exe_text,
                                                      const PathExists& exists = path_exists);

/// The resource folder's "app", or a development tree's root; fails when "launcher.py" is missing.
Result<std::filesystem::path> find_launcher_dir(AppHandle& app);
Result<std::filesystem::path> find_launcher_dir(AppHandle& app, const ExeLookup& exe);

/// The application's local data folder joined with "motor".
Result<std::filesystem::path> engine_dir(AppHandle& app);

/// The private interpreter's path, reused or provisioned; else the last failure text.
Result<std::filesystem::path> prepare_private_engine(AppHandle& app, const Settings& settings,
                                                     const std::filesystem::path& engine_dir,
                                                     const std::filesystem::path& launcher_dir);

/// The "Content-Length" value as an unsigned decimal number with an optional leading "+"; 0 when
/// it is absent, empty or not such a number.
uint64_t download_total(const std::optional<std::string>& content_length);

/// The progress text: label + " (" + done MiB + " de " + total MiB (at least 1) + " MB)".
std::string download_progress_text(const std::string& label, uint64_t done, uint64_t total);

/// The progress value: done × 100 ÷ total in unsigned 64-bit arithmetic (total above 0).
int32_t download_percent(uint64_t done, uint64_t total);

/// GET to a file with progress in the start-up status after every read (only when the size is
/// known). A partly written file stays in place after a failure.
Done download_with_progress(AppHandle& app, const Settings& settings, const std::string& address,
                            const std::filesystem::path& file, const std::string& label);

/// True only when the program started, ran to its end and returned exit code 0.
bool run_hidden(const std::string& program, const std::vector<std::string>& args);

/// Prints the interpreter's full path when it is 3.10 or newer, an empty line otherwise.
inline constexpr std::string_view PYTHON_PROBE =
    "import sys;print(sys.executable if sys.version_info>=(3,10) else '')";

/// A system Python 3.10 or newer, or nothing.
std::optional<std::string> find_system_python();

/// Whether a probe's output names a usable interpreter: not empty, not inside WindowsApps (in
/// any letter case), and present on disk.
bool is_usable_python_path(std::string_view path, const PathExists& exists = path_exists);

/// The failure text of a start that found neither the private nor a system interpreter.
std::string no_engine_failure_text(const std::string& last_failure);

/// One package group of the engine, remembered by a marker file in `engine_dir` once in place.
struct PackageGroup {
  std::string_view marker;
  /// Shown while the group is handled, with the value 25 × its position.
  std::string_view status;
  /// Python code run with "-c"; it succeeds when the group can be imported.
  std::string_view probe;
  std::vector<std::string_view> packages;
  /// A required group that cannot be installed ends the start.
  bool required;
};

inline const std::array<PackageGroup, 4> PACKAGE_GROUPS = {
    PackageGroup{".listo", "Instalando lo básico…", "import requests", {"requests"}, true},
    PackageGroup{".musica",
                 "Instalando la música de Windows (Spotify, YouTube Music)…",
                 "import winrt.windows.media.control",
                 {"winrt-runtime", "winrt-Windows.Media.Control", "winrt-Windows.Foundation",
                  "winrt-Windows.Foundation.Collections", "winrt-Windows.Storage.Streams"},
                 false},
    PackageGroup{".ritmo",
                 "Instalando el ritmo de la música…",
                 "import soundcard, numpy",
                 {"soundcard", "numpy"},
                 false},
    PackageGroup{
        ".portadas", "Instalando las portadas de canciones…", "import PIL", {"pillow"}, false},
};

/// Content of a package-group marker.
inline constexpr std::string_view PACKAGE_MARKER_CONTENT = "listo";

/// Tests, installs and marks the engine's package groups.
Done install_package_groups(AppHandle& app, const std::string& interpreter,
                            const std::filesystem::path& engine_dir);

}  // namespace qvl
