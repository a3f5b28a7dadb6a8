/*
 * Provisions a private Python interpreter for the engine and finds the launcher folder.
 * prepare_private_engine reuses the interpreter when both it and the ready marker exist. Otherwise
 * it tries each listed version through provision_version, which wipes and recreates the folder,
 * downloads and checks the embeddable archive, unpacks it, rewrites its path file, installs pip
 * and writes the ready marker. Downloads stream through download_with_progress, which reports
 * progress on the splash status. find_launcher_dir chooses between the bundled resources folder
 * and a development checkout above the executable.
 */
#include "engine/provision.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <system_error>

#include "engine/engine_interface.h"
#include "main/status.h"
#include "platform/crypto.h"
#include "platform/http.h"
#include "platform/json.h"
#include "platform/os_error.h"
#include "platform/path_text.h"
#include "platform/process.h"
#include "platform/zip.h"

namespace qvl {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view RESOURCE_APP_FOLDER = "app";
constexpr std::string_view MISSING_LAUNCHER_FILES = "faltan los archivos del launcher en ";

constexpr std::string_view ENGINE_DOWNLOAD_LABEL = "Descargando el motor del launcher";
constexpr std::string_view PIP_DOWNLOAD_LABEL = "Descargando pip";
constexpr std::string_view PREPARING_STATUS = "Preparando el motor…";
constexpr std::string_view INSTALLING_PIP_STATUS = "Instalando pip en el motor…";
constexpr std::string_view INCOMPLETE_ENGINE = "motor incompleto";
constexpr std::string_view PIP_FAILED = "no se pudo instalar pip";

/// Names of the interpreter's own files in the archive.
constexpr std::string_view PYTHON_FILE_PREFIX = "python3";
constexpr std::string_view PATH_FILE_SUFFIX = "._pth";
constexpr std::string_view STDLIB_SUFFIX = ".zip";
constexpr std::string_view DEFAULT_STDLIB_NAME = "python3.zip";
/// The path file's lines after the standard library and the launcher folder.
constexpr std::string_view SITE_PACKAGES_LINE = "Lib\\site-packages";
constexpr std::string_view IMPORT_SITE_LINE = "import site";
constexpr std::string_view CRLF = "\r\n";

// Progress is shown in whole units of 2^20 bytes.
constexpr uint64_t MIB = 1'048'576;

/// Writes `bytes` as the whole content of `path`, replacing what was there.
Done write_whole_file(const fs::path& path, std::string_view bytes) {
  // errno is reset first so a stale value from earlier calls is not reported as this file's error.
  errno = 0;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return fail(path_to_utf8(path) + ": " + last_os_error_text());
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the written bytes; a failure there shows only in the stream's state after
  // close.
  out.close();
  if (!out) return fail(path_to_utf8(path) + ": " + last_os_error_text());
  return {};
}

/// The parent, or nothing for a root or an empty path.
std::optional<fs::path> parent_of(const fs::path& p) {
  // A root such as "/" or the empty path has no parent here; "a" gives the empty path, which then
  // has none.
  if (!p.has_relative_path()) return std::nullopt;
  return p.parent_path();
}

/// Deletes the engine folder tree; a plain file of that name is left, so that creating the folder
/// then fails.
void delete_engine_dir(const fs::path& dir) {
  std::error_code ec;
  // symlink_status looks at a link itself, so a link with the folder's name is removed, not
  // followed; when the status cannot be read nothing is deleted.
  auto st = fs::symlink_status(dir, ec);
  if (ec) return;
  if (fs::is_directory(st) || fs::is_symlink(st)) fs::remove_all(dir, ec);
}

Done create_engine_dir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(path_to_utf8(dir) + ": " + ec.message());
  // A file in the way is not a folder, whatever the library made of it.
  if (!fs::is_directory(dir, ec)) {
    return fail(path_to_utf8(dir) + ": " +
                std::make_error_code(std::errc::not_a_directory).message());
  }
  return {};
}

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

/// The downloaded package is unpacked and run only when it is the one published for its version.
Done check_archive_digest(const Settings& settings, std::string_view version,
                          const fs::path& archive) {
  // The name appears only in failure messages.
  const std::string name = "python-" + std::string(version) + "-embed-amd64.zip";
  auto pinned = settings.python_archive_sha256.find(std::string(version));
  // A version with no pinned digest, or an empty one, fails before any hashing, so the archive is
  // not unpacked unchecked.
  if (pinned == settings.python_archive_sha256.end() || pinned->second.empty()) {
    return fail("no hay un SHA-256 conocido para " + name + "; no se usa sin comprobarlo");
  }
  auto digest = sha256_file(archive);
  if (!digest) return fail(digest.error());
  // The pinned digest is lower-cased so that an upper-case hex entry in the settings still matches
  // hex_lower's output.
  const std::string expected = ascii_lower(pinned->second);
  const std::string actual = hex_lower(*digest);
  if (actual != expected) {
    return fail("el archivo descargado " + name + " no coincide con su SHA-256: se esperaba " +
                expected + " y llegó " + actual);
  }
  return {};
}

/// What the archive put in `engine_dir`: the path file and the standard library's name.
struct InterpreterFiles {
  std::optional<fs::path> path_file;
  // Kept when the archive holds no python3*.zip file.
  std::string stdlib_name{DEFAULT_STDLIB_NAME};
};

Result<InterpreterFiles> find_interpreter_files(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return fail(path_to_utf8(dir) + ": " + ec.message());
  InterpreterFiles found;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // An error while stepping ends the scan and keeps what was found so far instead of failing.
    if (ec) break;
    std::string name = utf8_lossy(path_to_utf8(it->path().filename()));
    // Only names starting with python3 count; with several matches, the last one the directory
    // lists wins.
    if (name.size() < PYTHON_FILE_PREFIX.size() || !name.starts_with(PYTHON_FILE_PREFIX)) continue;
    if (name.ends_with(PATH_FILE_SUFFIX)) {
      found.path_file = it->path();
    } else if (name.ends_with(STDLIB_SUFFIX)) {
      found.stdlib_name = name;
    }
  }
  return found;
}

// Example: stdlib "python3x.zip" and launcher folder "D:\app" give five CRLF-ended lines:
// python3x.zip, ".", D:\app, Lib\site-packages and "import site".
std::string path_file_text(const std::string& stdlib_name, const fs::path& launcher_dir) {
  const std::string lines[] = {stdlib_name, ".", path_to_utf8(launcher_dir),
                               std::string(SITE_PACKAGES_LINE), std::string(IMPORT_SITE_LINE)};
  std::string text;
  for (const std::string& line : lines) {
    text += line;
    text += CRLF;
  }
  return text;
}

/// How one version's attempt ended: ready, or failed with the next version to be tried or not.
struct Attempt {
  std::optional<fs::path> interpreter;
  std::string failure;
  // False when the failure would repeat for any version, such as a folder that cannot be made.
  bool try_next = true;
};

Attempt failed(std::string text, bool try_next = true) {
  return Attempt{std::nullopt, std::move(text), try_next};
}

Attempt provision_version(AppHandle& app, const Settings& settings, const fs::path& dir,
                          const fs::path& launcher_dir, std::string_view version) {
  const fs::path interpreter = dir / ENGINE_INTERPRETER;
  // The folder is deleted and made anew on every attempt, so leftovers from a failed version do
  // not mix with the next one.
  delete_engine_dir(dir);
  // This failure does not move on to other versions, since every version needs the same folder.
  if (auto created = create_engine_dir(dir); !created) return failed(created.error(), false);

  const std::string v(version);
  const fs::path archive = dir / ENGINE_ARCHIVE;
  // For version v: <base>/ftp/python/v/python-v-embed-amd64.zip.
  const std::string archive_address =
      settings.python_download_base + "/ftp/python/" + v + "/python-" + v + "-embed-amd64.zip";
  if (auto got = download_with_progress(app, settings, archive_address, archive,
                                        std::string(ENGINE_DOWNLOAD_LABEL));
      !got) {
    return failed(got.error());
  }
  // A mismatching or unpinned archive is deleted, and the next version is tried.
  if (auto checked = check_archive_digest(settings, version, archive); !checked) {
    remove_quietly(archive);
    return failed(checked.error());
  }

  set_status(app, std::string(PREPARING_STATUS), -1);
  // The archive is removed whether or not unpacking worked.
  Done extracted = extract_zip(archive, dir);
  remove_quietly(archive);
  if (!extracted) return failed(extracted.error());

  auto files = find_interpreter_files(dir);
  // An unreadable folder stops provisioning; an archive without a path file only moves on to the
  // next version.
  if (!files) return failed(files.error(), false);
  if (!files->path_file) return failed(std::string(INCOMPLETE_ENGINE));

  std::error_code ec;
  // Errors creating the site-packages folder named in the path file are not checked.
  fs::create_directories(dir / "Lib" / "site-packages", ec);
  if (auto written =
          write_whole_file(*files->path_file, path_file_text(files->stdlib_name, launcher_dir));
      !written) {
    // A path file that cannot be rewritten stops provisioning instead of trying another version.
    return failed(written.error(), false);
  }

  set_status(app, std::string(INSTALLING_PIP_STATUS), -1);
  const fs::path get_pip = dir / PIP_BOOTSTRAP_SCRIPT;
  if (auto got = download_with_progress(app, settings, settings.pip_bootstrap_base + "/get-pip.py",
                                        get_pip, std::string(PIP_DOWNLOAD_LABEL));
      !got) {
    return failed(got.error());
  }
  // get-pip.py is run by the new interpreter and then deleted either way; "pip --version" runs
  // only when it succeeded, as a second check.
  bool pip_ok = run_hidden(
      path_to_utf8(interpreter),
      {path_to_utf8(get_pip), "--no-warn-script-location", "--disable-pip-version-check"});
  remove_quietly(get_pip);
  if (pip_ok) pip_ok = run_hidden(path_to_utf8(interpreter), {"-m", "pip", "--version"});
  if (!pip_ok) return failed(std::string(PIP_FAILED));

  (void)write_whole_file(dir / ENGINE_READY_MARKER, version);
  return Attempt{interpreter, "", false};
}

}  // namespace

bool path_exists(const fs::path& path) {
  std::error_code ec;
  // fs::status follows links, and a status that cannot be read counts as absent.
  auto st = fs::status(path, ec);
  return !ec && fs::exists(st);
}

// The path rules look for ASCII marks: Unicode lower-casing turns no other character into one of
// their letters followed by the mark's next character, so ASCII lower-casing finds the same.
bool is_development_exe_path(std::string_view exe_text) {
  return ascii_lower(exe_text).find(DEVELOPMENT_PATH_MARK) != std::string::npos;
}

std::optional<fs::path> development_root(const fs::path& exe, std::string_view exe_text,
                                         const PathExists& exists) {
  // The root is DEVELOPMENT_ROOT_DEPTH levels above the executable; climbing past the top of the
  // path gives no root.
  std::optional<fs::path> root = exe;
  for (int i = 0; i < DEVELOPMENT_ROOT_DEPTH && root; ++i) root = parent_of(*root);
  if (!root) return std::nullopt;
  // The root counts only when the executable's text holds the development mark and the root
  // contains the engine script.
  if (!is_development_exe_path(exe_text)) return std::nullopt;
  if (!exists(*root / ENGINE_SCRIPT)) return std::nullopt;
  return root;
}

Result<fs::path> find_launcher_dir(AppHandle& app, const ExeLookup& exe) {
  auto resources = app.resource_dir();
  if (!resources) return fail(resources.error());
  fs::path launcher_dir = *resources / RESOURCE_APP_FOLDER;

  // The executable is looked up twice: the first path is climbed and the second one's text is
  // checked for the mark. A failed second lookup leaves the empty text.
  if (auto first = exe()) {
    auto again = exe();
    std::string text = again ? path_to_utf8(*again) : std::string();
    if (auto root = development_root(*first, text)) launcher_dir = *root;
  }

  // Checked for either choice, so a bundled folder without the engine script fails here too.
  if (!path_exists(launcher_dir / ENGINE_SCRIPT)) {
    return fail(std::string(MISSING_LAUNCHER_FILES) + path_to_utf8(launcher_dir));
  }
  return launcher_dir;
}

Result<fs::path> find_launcher_dir(AppHandle& app) {
  return find_launcher_dir(app, [] { return current_exe(); });
}

Result<fs::path> engine_dir(AppHandle& app) {
  auto data = app.local_data_dir();
  if (!data) return fail(data.error());
  return *data / ENGINE_DIR_NAME;
}

Result<fs::path> prepare_private_engine(AppHandle& app, const Settings& settings,
                                        const fs::path& engine_dir, const fs::path& launcher_dir) {
  const fs::path interpreter = engine_dir / ENGINE_INTERPRETER;
  // Both files must exist to reuse the interpreter without any download; either one alone leads to
  // full provisioning.
  if (path_exists(interpreter) && path_exists(engine_dir / ENGINE_READY_MARKER)) return interpreter;

  std::string last_failure;
  // Versions are tried in list order, stopping at the first ready interpreter or at a failure that
  // forbids the next. The last failure text is returned.
  for (std::string_view version : ENGINE_PYTHON_VERSIONS) {
    Attempt attempt = provision_version(app, settings, engine_dir, launcher_dir, version);
    if (attempt.interpreter) return *attempt.interpreter;
    last_failure = std::move(attempt.failure);
    if (!attempt.try_next) break;
  }
  return fail(last_failure);
}

// Example: "+1024" gives 1024; "", "12a" and "-5" give 0, as does a number too large for 64 bits.
// 0 means unknown, and no progress is shown.
uint64_t download_total(const std::optional<std::string>& content_length) {
  if (!content_length) return 0;
  std::string_view digits = *content_length;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return 0;
  }
  uint64_t total = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), total);
  if (ec != std::errc() || end != digits.data() + digits.size()) return 0;
  return total;
}

std::string download_progress_text(const std::string& label, uint64_t done, uint64_t total) {
  // Example: 3.4 MiB done of 10.5 MiB shows "(3 de 10 MB)"; a total under 1 MiB shows 1 rather
  // than 0.
  return label + " (" + std::to_string(done / MIB) + " de " +
         std::to_string(std::max<uint64_t>(1, total / MIB)) + " MB)";
}

// Callers pass a non-zero total; example: 5 of 20 bytes gives 25.
int32_t download_percent(uint64_t done, uint64_t total) {
  return static_cast<int32_t>(done * 100 / total);
}

Done download_with_progress(AppHandle& app, const Settings& settings, const std::string& address,
                            const fs::path& file, const std::string& label) {
  http::Request request{
      .method = "GET",
      .url = address,
      .timeout = DOWNLOAD_TIMEOUT,
      .ca_file = settings.ca_file,
      .buffer_size = DOWNLOAD_BUFFER_SIZE,
  };

  std::ofstream out;
  std::optional<std::string> create_failure;
  bool created = false;
  uint64_t total = 0;
  uint64_t done = 0;
  // The file is opened once a reply arrives, so a request with no reply leaves no file. An open
  // failure is stored and reported later by the sink or after the exchange.
  auto create = [&] {
    created = true;
    errno = 0;
    out.open(file, std::ios::binary | std::ios::trunc);
    if (!out) create_failure = path_to_utf8(file) + ": " + last_os_error_text();
  };

  http::ReplyHook on_reply = [&](const http::Reply& reply) {
    total = download_total(reply.header("Content-Length"));
    create();
  };
  http::BodySink sink = [&](std::string_view chunk) -> Done {
    // The sink fails on the first chunk when the file could not be opened.
    if (create_failure) return fail(*create_failure);
    out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    if (!out) return fail(path_to_utf8(file) + ": " + last_os_error_text());
    done += chunk.size();
    // Progress is shown only when the reply announced a usable Content-Length.
    if (total > 0) {
      set_status(app, download_progress_text(label, done, total), download_percent(done, total));
    }
    return {};
  };

  http::Exchange exchange = http::send(request, http::StatusRule::FailFrom400, sink, on_reply);
  // A reply that brought no body never reached the hook; its file is made all the same.
  if (!created && exchange.reply) create();
  // A transfer error is reported before an open failure, and both before the close check.
  if (exchange.error) return fail(*exchange.error);
  if (create_failure) return fail(*create_failure);
  out.close();
  if (!out) return fail(path_to_utf8(file) + ": " + last_os_error_text());
  return {};
}

bool run_hidden(const std::string& program, const std::vector<std::string>& args) {
  // All three standard streams go to null. Success needs the child to start and exit with code 0;
  // a spawn failure or a failed wait counts as failure.
  auto child = spawn(ProcessSpec{
      .program = program,
      .args = args,
      .stdin_mode = Stdio::Null,
      .stdout_mode = Stdio::Null,
      .stderr_mode = Stdio::Null,
  });
  if (!child) return false;
  auto code = child->wait();
  return code && *code == 0;
}

// Wraps the last version's failure text in the message about preparing the engine.
std::string no_engine_failure_text(const std::string& last_failure) {
  return "no se pudo preparar el motor del launcher (" + last_failure + "). Revisa tu internet";
}

}  // namespace qvl
