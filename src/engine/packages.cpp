// The system interpreter fallback and the engine's package groups.
#include <fstream>

#include "engine/provision.h"
#include "main/status.h"
#include "platform/json.h"
#include "platform/path_text.h"
#include "platform/process.h"
#include "platform/system_python.h"
#include "platform/unicode.h"

namespace qvl {
namespace fs = std::filesystem;
namespace {

/// The Microsoft Store's stand-ins for Python live here; they open the Store instead of running.
constexpr std::string_view STORE_STUB_FOLDER = "windowsapps";

/// The status value grows by this much from one group to the next.
constexpr int32_t PACKAGE_STATUS_STEP = 25;

// Added only for a second attempt, after the plain pip run exits with a non-zero code.
constexpr std::string_view PIP_INSTALL_RETRY_OPTION = "--no-build-isolation";
constexpr std::string_view REQUIRED_GROUP_FAILED_END =
    ". Revisa tu internet y vuelve a abrir el launcher";

// Builds a quiet, upgrading "-m pip install" command line followed by each package of the group,
// to be run by the chosen interpreter.
std::vector<std::string> pip_install_args(const PackageGroup& group) {
  std::vector<std::string> args = {"-m",
                                   "pip",
                                   "install",
                                   "--quiet",
                                   "--disable-pip-version-check",
                                   "--no-warn-script-location",
                                   "--upgrade"};
  for (std::string_view p : group.packages) args.emplace_back(p);
  return args;
}

// Example: packages "a" and "b" give "a, b"; a group with no packages gives the empty text.
std::string joined_packages(const PackageGroup& group) {
  std::string out;
  for (std::string_view p : group.packages) {
    if (!out.empty()) out += ", ";
    out += p;
  }
  return out;
}

// The group's probe is Python code run with -c; the group counts as installed only when it exits
// with code 0.
bool probe_passes(const std::string& interpreter, const PackageGroup& group) {
  return run_hidden(interpreter, {"-c", std::string(group.probe)});
}

// Write failures are not reported; a missing marker only means the group is probed again on the
// next call.
void write_marker(const fs::path& marker) {
  std::ofstream out(marker, std::ios::binary | std::ios::trunc);
  out.write(PACKAGE_MARKER_CONTENT.data(),
            static_cast<std::streamsize>(PACKAGE_MARKER_CONTENT.size()));
}

}  // namespace

// Rejects the empty path and any path containing the store folder in any ASCII case, then lets
// `exists` decide for the rest.
bool is_usable_python_path(std::string_view path, const PathExists& exists) {
  if (path.empty()) return false;
  if (ascii_lower(path).find(STORE_STUB_FOLDER) != std::string::npos) return false;
  return exists(path_from_utf8(path));
}

std::optional<std::string> find_system_python() {
  // On Windows the "py" launcher asked for "-3", then "python"; here "python3", then "python".
  for (const InterpreterCandidate& candidate : system_python_candidates()) {
    ProcessSpec launch{.program = std::string(candidate.program), .stdin_mode = Stdio::Null};
    for (std::string_view a : candidate.args) launch.args.emplace_back(a);
    launch.args.emplace_back("-c");
    launch.args.emplace_back(PYTHON_PROBE);
    // The exit code is not looked at: only what the probe printed counts.
    auto ran = run_captured(launch);
    if (!ran) continue;
    std::string out = utf8_lossy(ran->out);
    std::string_view path = trim_unicode_white_space(out);
    if (is_usable_python_path(path)) return std::string(path);
  }
  return std::nullopt;
}

Done install_package_groups(AppHandle& app, const std::string& interpreter,
                            const fs::path& engine_dir) {
  // Groups whose marker file already exists in engine_dir are skipped. The status value is 25
  // times the group's index, so the third group shows 50.
  for (size_t j = 0; j < PACKAGE_GROUPS.size(); ++j) {
    const PackageGroup& group = PACKAGE_GROUPS[j];
    const fs::path marker = engine_dir / group.marker;
    if (path_exists(marker)) continue;

    set_status(app, std::string(group.status), PACKAGE_STATUS_STEP * static_cast<int32_t>(j));
    // Installs only when the probe fails: first a plain pip run, then, if it exits non-zero, a
    // second run with the retry option. The probe alone decides the outcome.
    if (!probe_passes(interpreter, group)) {
      std::vector<std::string> install = pip_install_args(group);
      if (!run_hidden(interpreter, install)) {
        install.emplace_back(PIP_INSTALL_RETRY_OPTION);
        (void)run_hidden(interpreter, install);
      }
      if (!probe_passes(interpreter, group)) {
        // A required group that still fails stops the whole install; an optional one is left
        // without a marker, so it is tried again on the next call.
        if (group.required) {
          return fail("no se pudo instalar " + joined_packages(group) +
                      std::string(REQUIRED_GROUP_FAILED_END));
        }
        continue;
      }
    }
    // The marker is written only after the probe has passed, whether or not pip had to run.
    write_marker(marker);
  }
  return {};
}

}  // namespace qvl
