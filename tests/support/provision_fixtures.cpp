/*
 * Builds the fixtures of the provisioning tests: ZIP archives written with libzip, a fake
 * embeddable Python whose interpreter is a shell script, an HTTPS download site on loopback, and a
 * fake package interpreter steered by files in a control folder. engine_archive feeds make_zip,
 * which writes through write_zip into a TempDir and reads the bytes back. DownloadSite keeps those
 * bytes per version under its mutex, serves them, and hands out Settings with its URLs, the test
 * CA and each archive's SHA-256. FakePackagePython writes its script once, and the test then drops
 * marker files that the script checks on every call.
 */
#include "provision_fixtures.h"

#include <sys/stat.h>
#include <zip.h>

#include <cctype>
#include <fstream>
#include <stdexcept>

#include "platform/crypto.h"

namespace qvl::test {
namespace fs = std::filesystem;

void write_zip(const fs::path& path, const std::vector<ZipItem>& items) {
  int code = 0;
  // Narrow on every platform: the tests' own folders have ASCII names.
  zip_t* za = zip_open(path.string().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (!za) throw std::runtime_error("zip_open failed");
  for (const ZipItem& item : items) {
    zip_int64_t index = -1;
    if (item.directory) {
      index = zip_dir_add(za, item.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      // libzip reads the buffer at zip_close, so it must outlive this loop: `items` does.
      zip_source_t* src = zip_source_buffer(za, item.content.data(), item.content.size(), 0);
      // ZIP_FL_OVERWRITE lets a later item replace an earlier one of the same name instead of
      // failing, so an item in EngineArchive::extra named "python.exe" replaces the default
      // script.
      index = zip_file_add(za, item.name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
      // A source that was not added still belongs to the caller and is freed here; an added one is
      // freed by libzip at zip_close.
      if (index < 0) zip_source_free(src);
    }
    if (index < 0) throw std::runtime_error(std::string("zip add failed: ") + zip_strerror(za));
    auto i = static_cast<zip_uint64_t>(index);
    if (item.mode) {
      uint32_t type = item.directory ? S_IFDIR : S_IFREG;
      // Unix attributes sit in the upper 16 bits, file type included: a file with mode 0755 gives
      // (S_IFREG | 0755) << 16, which is 0x81ED0000.
      zip_file_set_external_attributes(za, i, 0, ZIP_OPSYS_UNIX, (type | *item.mode) << 16);
    } else {
      // An item without a mode is recorded as DOS with no attributes, so extraction finds no Unix
      // permission bits on it.
      zip_file_set_external_attributes(za, i, 0, ZIP_OPSYS_DOS, 0);
    }
  }
  // Entries are only written at zip_close, so errors such as an unwritable folder surface here
  // rather than at zip_file_add.
  if (zip_close(za) != 0) throw std::runtime_error(std::string("zip_close: ") + zip_strerror(za));
}

std::string make_zip(const std::vector<ZipItem>& items) {
  TempDir dir;
  // The temporary folder, and the archive in it, is removed when `dir` goes out of scope, after
  // the bytes are read back.
  write_zip(dir / "a.zip", items);
  return read_file(dir / "a.zip");
}

void write_script(const fs::path& path, const std::string& body) {
  write_file(path, body);
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

std::vector<std::string> read_lines(const fs::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  // A missing file leaves the stream failed, so the loop never runs and the result is empty.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

namespace {

/// Quotes a text for a POSIX shell.
std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      // A quote inside the text closes the quoted string, adds an escaped quote and reopens it:
      // it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

}  // namespace

std::string engine_archive(const EngineArchive& launch, const fs::path& log) {
  // Every call appends its arguments to `log`; a call starting with "-m" exits with
  // pip_version_exit; any other call must name a file holding "fake get-pip" or exits 9, then
  // exits with bootstrap_exit.
  std::string script = "#!/bin/sh\nprintf '%s\\n' \"$*\" >> " + shell_quote(log.string()) +
                       "\n"
                       "if [ \"$1\" = -m ]; then exit " +
                       std::to_string(launch.pip_version_exit) +
                       "; fi\n"
                       "grep -q 'fake get-pip' \"$1\" || exit 9\n"
                       "exit " +
                       std::to_string(launch.bootstrap_exit) + "\n";
  std::vector<ZipItem> items = {{.name = "python.exe", .content = script, .mode = 0755}};
  // The path file names the standard library archive, with a CRLF line ending.
  if (launch.path_file) items.push_back({.name = "python313._pth", .content = "python313.zip\r\n"});
  if (launch.stdlib_zip) items.push_back({.name = "python313.zip", .content = "stdlib"});
  items.push_back({.name = "LICENSE.txt", .content = "license"});
  // Extra items go last, so with ZIP_FL_OVERWRITE they can replace any of the entries above.
  items.insert(items.end(), launch.extra.begin(), launch.extra.end());
  return make_zip(items);
}

DownloadSite::DownloadSite()
    : server_(test_tls().server_cert.c_str(), test_tls().server_key.c_str()) {
  // Every GET path is recorded before it is matched, 404s included, all under m_ because server
  // threads run this while the test calls the setters.
  server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard l(m_);
    requests_.push_back(req.path);
    // With no script set (serve_get_pip(nullopt)) this path falls through to the 404 below.
    if (req.path == "/get-pip.py" && get_pip_) {
      res.set_content(*get_pip_, "text/x-python");
      return;
    }
    for (const auto& [version, archive] : engines_) {
      // For version "3.13.1" this matches "/ftp/python/3.13.1/python-3.13.1-embed-amd64.zip".
      if (req.path == "/ftp/python/" + version + "/python-" + version + "-embed-amd64.zip") {
        res.set_content(archive, "application/zip");
        return;
      }
    }
    res.status = 404;
    res.set_content("not found", "text/plain");
  });
  loop_.emplace(server_);
}

DownloadSite::~DownloadSite() {
  loop_.reset();
}

void DownloadSite::serve_engine(const std::string& version, std::string archive) {
  std::lock_guard l(m_);
  // Serving a version again replaces its archive; only later settings() calls see the new digest.
  engines_[version] = std::move(archive);
}

void DownloadSite::serve_get_pip(std::optional<std::string> script) {
  std::lock_guard l(m_);
  get_pip_ = std::move(script);
}

Settings DownloadSite::settings() const {
  Settings s;
  s.python_download_base = loop_->url();
  s.pip_bootstrap_base = loop_->url();
  s.ca_file = test_tls().ca_file;
  // Digests cover only the archives registered before this call, so serve_engine must come first.
  std::lock_guard l(m_);
  for (const auto& [version, archive] : engines_) {
    s.python_archive_sha256[version] = hex_lower(sha256(archive));
  }
  return s;
}

std::vector<std::string> DownloadSite::requests() const {
  std::lock_guard l(m_);
  // A copy is returned under the lock, as server threads may still be appending.
  return requests_;
}

std::string DownloadSite::url(const std::string& path) const {
  return loop_->url(path);
}

std::string fake_python_key(const std::string& text) {
  std::string key;
  // Each byte other than an ASCII letter or digit becomes '_', as the script's tr -c 'A-Za-z0-9'
  // '_' does under LC_ALL=C: "import a.b" becomes "import_a_b". The two must stay alike or no
  // marker is ever found.
  for (unsigned char c : text) key += std::isalnum(c) ? static_cast<char>(c) : '_';
  return key;
}

FakePackagePython::FakePackagePython(const fs::path& folder)
    : folder_(folder), script_(folder / "python") {
  fs::create_directories(folder_ / "importable");
  fs::create_directories(folder_ / "pip");
  // The quoted folder is written into the script, so spaces or quotes in its path survive the
  // shell.
  const std::string ctl = shell_quote(folder_.string());
  // "-c CODE" exits 0 only when importable/<key of CODE> exists; "-m pip install" skips its first
  // seven arguments, gathers the rest as the package list, turns the stage to "retry" on
  // --no-build-isolation, and needs the plan file pip/<key>.<stage>, whose content names the
  // marker it creates. Any other call exits 2.
  write_script(script_,
               "#!/bin/sh\n"
               "ctl=" +
                   ctl +
                   "\n"
                   "printf '%s\\n' \"$*\" >> \"$ctl/calls.log\"\n"
                   "key() { printf '%s' \"$1\" | LC_ALL=C tr -c 'A-Za-z0-9' '_'; }\n"
                   "if [ \"$1\" = -c ]; then\n"
                   "  [ -e \"$ctl/importable/$(key \"$2\")\" ] && exit 0\n"
                   "  exit 1\n"
                   "fi\n"
                   "if [ \"$1 $2 $3\" = \"-m pip install\" ]; then\n"
                   "  shift 7\n"
                   "  stage=first; pkgs=''\n"
                   "  for a in \"$@\"; do\n"
                   "    if [ \"$a\" = --no-build-isolation ]; then stage=retry;\n"
                   "    else pkgs=\"$pkgs $a\"; fi\n"
                   "  done\n"
                   "  plan=\"$ctl/pip/$(key \"${pkgs# }\").$stage\"\n"
                   "  [ -e \"$plan\" ] || exit 1\n"
                   "  : > \"$ctl/importable/$(cat \"$plan\")\"\n"
                   "  exit 0\n"
                   "fi\n"
                   "exit 2\n");
}

namespace {
std::string packages_text(const PackageGroup& group) {
  std::string out;
  for (std::string_view p : group.packages) {
    // Packages are joined by single spaces, the form the script gets after stripping the leading
    // space: {"a", "b"} gives "a b", keyed "a_b".
    if (!out.empty()) out += ' ';
    out += p;
  }
  return out;
}
}  // namespace

void FakePackagePython::make_importable(const PackageGroup& group) {
  // An empty marker named by the probe's key makes the script's "-c" check exit 0.
  write_file(folder_ / "importable" / fake_python_key(std::string(group.probe)), "");
}

void FakePackagePython::install_succeeds(const PackageGroup& group, bool on_retry) {
  // The plan's content is the probe's key, so a passing install creates the very marker that later
  // probes look for.
  write_file(
      folder_ / "pip" / (fake_python_key(packages_text(group)) + (on_retry ? ".retry" : ".first")),
      fake_python_key(std::string(group.probe)));
}

std::vector<std::string> FakePackagePython::calls() const {
  // Before any call calls.log does not exist, and the result is empty.
  return read_lines(folder_ / "calls.log");
}

std::vector<std::pair<std::string, int>> statuses(const std::vector<Json>& payloads) {
  std::vector<std::pair<std::string, int>> out;
  // Each payload must be an array of a text and an integer; at() and get() throw on anything else.
  for (const Json& p : payloads) out.emplace_back(p.at(0).get<std::string>(), p.at(1).get<int>());
  return out;
}

}  // namespace qvl::test
