#pragma once
/// Fixtures of the engine provisioning tests: ZIP archives built by the test, a loopback HTTPS
/// download site standing in for the Python and pip sites, and fake interpreters (shell scripts)
/// that log their calls and pass or fail on cue.
#include <httplib.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/provision.h"
#include "loopback_server.h"
#include "platform/settings.h"
#include "test_support.h"

namespace qvl::test {

/// One entry of an archive built by a test.
struct ZipItem {
  std::string name;
  std::string content;
  /// Unix permission bits recorded for the entry; nothing records no unix attributes at all.
  std::optional<uint32_t> mode = 0644;
  bool directory = false;
};

/// Writes a ZIP archive holding `items`, in order, at `path`.
void write_zip(const std::filesystem::path& path, const std::vector<ZipItem>& items);
/// The bytes of such an archive.
std::string make_zip(const std::vector<ZipItem>& items);

/// Writes a shell script and makes it executable.
void write_script(const std::filesystem::path& path, const std::string& body);

/// The lines of a text file without their line feeds; none when it is missing.
std::vector<std::string> read_lines(const std::filesystem::path& path);

/// The content of an embeddable package as the tests build it.
struct EngineArchive {
  /// The interpreter's path file "python313._pth".
  bool path_file = true;
  /// The standard library "python313.zip".
  bool stdlib_zip = true;
  /// Exit codes of the fake "python.exe" for the pip bootstrap and for "-m pip --version".
  int bootstrap_exit = 0;
  int pip_version_exit = 0;
  std::vector<ZipItem> extra;
};

/// The text every served "get-pip.py" holds; the fake interpreter checks that it ran it.
inline constexpr const char* FAKE_GET_PIP = "# fake get-pip\n";

/// An archive whose "python.exe" (an executable shell script) appends each call's arguments as
/// one line to `log` and exits as `launch` says.
std::string engine_archive(const EngineArchive& launch, const std::filesystem::path& log);

/// A loopback HTTPS site serving "/ftp/python/<v>/python-<v>-embed-amd64.zip" for the versions
/// it was given and "/get-pip.py"; every other path answers 404.
class DownloadSite {
 public:
  DownloadSite();
  ~DownloadSite();
  DownloadSite(const DownloadSite&) = delete;
  DownloadSite& operator=(const DownloadSite&) = delete;

  void serve_engine(const std::string& version, std::string archive);
  /// Nothing: "/get-pip.py" answers 404.
  void serve_get_pip(std::optional<std::string> script);
  /// Settings with both download sites pointed here, the test authority trusted and the digest
  /// of every archive served so far.
  Settings settings() const;
  /// The request paths, in order.
  std::vector<std::string> requests() const;
  std::string url(const std::string& path) const;

 private:
  httplib::SSLServer server_;
  mutable std::mutex m_;
  std::map<std::string, std::string> engines_;
  std::optional<std::string> get_pip_;
  std::vector<std::string> requests_;
  std::optional<Loopback<httplib::SSLServer>> loop_;
};

/// The key of a probe or a package list in the fake package interpreter's control folder.
std::string fake_python_key(const std::string& text);

/// A fake interpreter for the package groups: a probe ("-c" code) passes when the test made its
/// group importable; a pip install passes when the test allowed that attempt (the first one, or
/// the retry with "--no-build-isolation"), and then makes the group importable.
class FakePackagePython {
 public:
  explicit FakePackagePython(const std::filesystem::path& folder);
  std::string path() const { return script_.string(); }
  void make_importable(const PackageGroup& group);
  /// Allows the first install, or only the retry, to install the group.
  void install_succeeds(const PackageGroup& group, bool on_retry = false);
  /// Each call's arguments joined by spaces, in order.
  std::vector<std::string> calls() const;

 private:
  std::filesystem::path folder_;
  std::filesystem::path script_;
};

/// The "estado" payloads as (text, value) pairs.
std::vector<std::pair<std::string, int>> statuses(const std::vector<Json>& payloads);

}  // namespace qvl::test
