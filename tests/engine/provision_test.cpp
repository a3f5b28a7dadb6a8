/*
 * Tests the provisioning helpers that locate the launcher's files, download over TLS with progress
 * statuses, and prepare a private embedded interpreter. find_launcher_dir picks between the
 * resource folder's "app" and a development tree found from the executable's path.
 * download_with_progress streams a URL to a file and sends "estado" statuses computed from
 * Content-Length. prepare_private_engine fetches a versioned archive from DownloadSite, checks its
 * pinned SHA-256, unpacks it, writes the path file and bootstraps pip, moving to the next version
 * when any step fails. Each test builds its own temporary folders, HTTPS server and FakeApp, so no
 * state passes between tests.
 */
#include "engine/provision.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>

#include "accounts_store_env.h"
#include "fake_app.h"
#include "loopback_server.h"
#include "provision_fixtures.h"
#include "test_support.h"

namespace qvl {
namespace {
namespace fs = std::filesystem;
using test::DownloadSite;
using test::EngineArchive;
using test::FakeApp;
using test::read_file;
using test::statuses;
using test::TempDir;
using test::write_file;

// 2^20 bytes, the unit the progress text counts in.
constexpr uint64_t MIB = 1'048'576;

// ---- The launcher folder -------------------------------------------------------------------

TEST(LauncherDir, TheDevelopmentMarkIsSoughtInTheLowerCasedPathWithOneBackslash) {
  // The true cases all contain src-tauri and target joined by a single backslash, in any letter
  // case. Forward slashes, a doubled backslash, a mixed separator and an empty path all give
  // false.
  struct Case {
    const char* exe;
    bool development;
  };
  const Case cases[] = {
      {"D:\\w\\proj\\src-tauri\\target\\debug\\app.exe", true},
      {"D:\\W\\PROJ\\SRC-TAURI\\Target\\DEBUG\\APP.EXE", true},
      {"C:\\x\\Src-Tauri\\TARGET\\release\\q.exe", true},
      {"D:/w/proj/src-tauri/target/debug/app.exe", false},
      {"D:\\w\\proj\\src-tauri\\\\target\\debug\\app.exe", false},
      {"D:\\w\\proj\\src-tauri/target\\debug\\app.exe", false},
      {"C:\\Program Files\\Quorvel Launcher\\quorvel.exe", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_development_exe_path(c.exe), c.development) << c.exe;
}

TEST(LauncherDir, ADevelopmentRootIsTheFifthAncestorHoldingLauncherPy) {
  // The ancestors are the path's own (Windows builds split on "\"; here the test passes the same
  // place written with "/"), the mark is sought in the text exactly as Windows writes it.
  const fs::path exe = "D:/w/proj/src-tauri/target/debug/app.exe";
  const std::string text = "D:\\w\\proj\\src-tauri\\target\\debug\\app.exe";
  // Only D:/w/launcher.py exists. D:/w is the executable's fifth ancestor: debug, target,
  // src-tauri, proj, then w.
  std::set<fs::path> present = {"D:/w/launcher.py"};
  auto exists = [&](const fs::path& p) { return present.contains(p); };

  EXPECT_EQ(development_root(exe, text, exists), fs::path("D:/w"));
  // The same place written with forward slashes has no mark, so no root is returned even though
  // launcher.py exists there.
  EXPECT_EQ(development_root(exe, "D:/w/proj/src-tauri/target/debug/app.exe", exists),
            std::nullopt);
  EXPECT_EQ(development_root(exe, "", exists), std::nullopt);
  // The text carries the mark, but this path has too few ancestors to reach a fifth one.
  EXPECT_EQ(development_root("target/debug/app.exe", "src-tauri\\target\\debug\\app.exe", exists),
            std::nullopt);
  present.clear();
  // The mark and the fifth ancestor are both there, but without launcher.py in it the root is
  // refused.
  EXPECT_EQ(development_root(exe, text, exists), std::nullopt);
}

struct LauncherLayout {
  TempDir dir;
  std::shared_ptr<FakeApp> fake = std::make_shared<FakeApp>();
  AppHandle app{fake};
  fs::path resources = dir / "resources";
  fs::path root = dir / "root";
#if defined(_WIN32)
  /// Five folders below the root, as a Windows development build has them.
  fs::path dev_exe = root / "src-tauri" / "target" / "x86_64" / "debug" / "app.exe";
#else
  /// Five folders below the root, one of them named as a Windows development build would be.
  fs::path dev_exe = root / "proj" / "src-tauri\\target" / "x86_64" / "debug" / "app.exe";
#endif

  LauncherLayout() {
    fs::create_directories(resources / "app");
    fs::create_directories(dev_exe.parent_path());
    // find_launcher_dir looks for resources/app below this folder.
    fake->set_resource_dir(resources);
  }
  Result<fs::path> find(const Result<fs::path>& exe) {
    // The executable lookup is passed in as a callable, so a test can supply either a path or a
    // failure.
    return find_launcher_dir(app, [&] { return exe; });
  }
};

TEST(LauncherDir, TheResourceAppFolderUnlessADevelopmentTreeHoldsTheEngine) {
  LauncherLayout l;
  write_file(l.resources / "app" / "launcher.py", "");

  EXPECT_EQ(l.find(l.resources / "quorvel-launcher").value(), l.resources / "app");
  // A failed executable lookup is not an error; the resource folder is used.
  EXPECT_EQ(l.find(fail("sin ejecutable")).value(), l.resources / "app");
  // A development build whose tree has no launcher.py keeps the resource folder's engine.
  EXPECT_EQ(l.find(l.dev_exe).value(), l.resources / "app");

  write_file(l.root / "launcher.py", "");
  // Once the development root holds launcher.py, it is chosen over the resource folder.
  EXPECT_EQ(l.find(l.dev_exe).value(), l.root);
}

TEST(LauncherDir, MissingEngineFilesAndAMissingResourceFolderFail) {
  LauncherLayout l;
  // Without launcher.py in resources/app, the failure names that folder.
  auto missing = l.find(l.resources / "quorvel-launcher");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "faltan los archivos del launcher en " + (l.resources / "app").string());

  // With no resource folder, and no launcher.py in the development tree, the failure names the
  // missing resource folder instead.
  l.fake->set_resource_dir(std::nullopt);
  auto no_resources = l.find(l.dev_exe);
  ASSERT_FALSE(no_resources);
  EXPECT_EQ(no_resources.error(), "no se encontró la carpeta de recursos");
}

TEST(EngineDir, IsMotorInTheLocalDataFolder) {
  auto fake = std::make_shared<FakeApp>();
  AppHandle app(fake);
  // Without a local data folder engine_dir fails; with one, the result is that folder plus
  // "motor".
  ASSERT_FALSE(engine_dir(app));
  EXPECT_EQ(engine_dir(app).error(), "no se encontró la carpeta de datos locales");
  fake->set_local_data_dir("/data/org.quorvel.launcher");
  EXPECT_EQ(engine_dir(app).value(), fs::path("/data/org.quorvel.launcher/motor"));
}

// ---- Downloads -----------------------------------------------------------------------------

TEST(Download, ContentLengthIsAnUnsignedDecimalWithAnOptionalPlus) {
  struct Case {
    std::optional<std::string> header;
    uint64_t total;
  };
  // Only an optional single "+" followed by decimal digits up to 2^64 − 1 is read; leading zeros
  // are allowed. A sign, hex, spaces, letters, an overflow or an absent header all give 0, the
  // same as an unknown size.
  const Case cases[] = {
      {std::nullopt, 0},
      {"", 0},
      {"0", 0},
      {"1234", 1234},
      {"+1234", 1234},
      {"007", 7},
      {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", 0},
      {"-5", 0},
      {"+", 0},
      {"++5", 0},
      {"5 ", 0},
      {"12a", 0},
      {"0x10", 0},
      {"abc", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(download_total(c.header), c.total) << c.header.value_or("(absent)");
  }
}

TEST(Download, ProgressTextAndValueUseWholeMebibytesAndSixtyFourBits) {
  // Both figures are whole MiB rounded down, but the total never shows below 1: 5000 bytes and MIB
  // − 1 both show as 1, and 26.5 MiB as 26.
  EXPECT_EQ(download_progress_text("Descargando pip", 0, 5000), "Descargando pip (0 de 1 MB)");
  EXPECT_EQ(download_progress_text("L", MIB - 1, MIB - 1), "L (0 de 1 MB)");
  EXPECT_EQ(download_progress_text("L", 5 * MIB + 7, 26 * MIB + MIB / 2), "L (5 de 26 MB)");
  // The value is done × 100 / total in integer division: 9 of 10 gives 90, and one byte short of 5
  // GiB still gives 99.
  EXPECT_EQ(download_percent(0, 10), 0);
  EXPECT_EQ(download_percent(9, 10), 90);
  EXPECT_EQ(download_percent(2500, 5000), 50);
  // Five GiB: done × 100 needs more than 32 bits.
  EXPECT_EQ(download_percent(5 * 1024 * MIB - 1, 5 * 1024 * MIB), 99);
  EXPECT_EQ(download_percent(5 * 1024 * MIB, 5 * 1024 * MIB), 100);
}

struct DownloadFixture {
  TempDir dir;
  std::shared_ptr<FakeApp> fake = std::make_shared<FakeApp>();
  AppHandle app{fake};
  // The server uses the test certificate; settings.ca_file points the client at the authority that
  // signed it.
  httplib::SSLServer server{test::test_tls().server_cert.c_str(),
                            test::test_tls().server_key.c_str()};
  Settings settings;
  DownloadFixture() { settings.ca_file = test::test_tls().ca_file; }
};

TEST(Download, AKnownSizeUnderOneMebibyteReportsZeroOfOneWhileTheValueClimbsTo100) {
  DownloadFixture f;
  // 700 KiB is below one MiB, so the text stays at 0 of 1 MB while the value rises.
  const std::string body(700 * 1024, 'b');
  f.server.Get("/f", [&](const httplib::Request&, httplib::Response& r) {
    r.set_content(body, "application/octet-stream");
  });
  test::Loopback<httplib::SSLServer> site(f.server);

  ASSERT_TRUE(
      download_with_progress(f.app, f.settings, site.url("/f"), f.dir / "f.bin", "Bajando"));
  EXPECT_EQ(read_file(f.dir / "f.bin"), body);
  auto seen = statuses(f.fake->payloads("estado"));
  ASSERT_GE(seen.size(), 2u);
  int previous = 0;
  // The values never go down between statuses, and every status repeats the same text.
  for (const auto& [text, value] : seen) {
    EXPECT_EQ(text, "Bajando (0 de 1 MB)");
    EXPECT_GE(value, previous);
    previous = value;
  }
  // At least one status arrives before the end, below 100, and the last one is exactly 100.
  EXPECT_LT(seen.front().second, 100);
  EXPECT_EQ(seen.back().second, 100);
  // Every event sent was a status; the download emits nothing else.
  EXPECT_EQ(f.fake->events().size(), seen.size());
}

TEST(Download, LargerBodiesCountWholeMebibytesDoneOfTotal) {
  DownloadFixture f;
  // 3 MiB plus 5 bytes: the total rounds down to 3, and the final status reads 3 of 3 at 100.
  const std::string body(3 * MIB + 5, 'x');
  f.server.Get("/f", [&](const httplib::Request&, httplib::Response& r) {
    r.set_content(body, "application/octet-stream");
  });
  test::Loopback<httplib::SSLServer> site(f.server);

  ASSERT_TRUE(download_with_progress(f.app, f.settings, site.url("/f"), f.dir / "f.bin", "L"));
  EXPECT_EQ(fs::file_size(f.dir / "f.bin"), body.size());
  auto seen = statuses(f.fake->payloads("estado"));
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), std::make_pair(std::string("L (3 de 3 MB)"), 100));
  std::set<std::string> texts;
  for (const auto& s : seen) texts.insert(s.first);
  // Intermediate counts appear as the body arrives, not only the final one.
  EXPECT_TRUE(texts.contains("L (0 de 3 MB)"));
  EXPECT_TRUE(texts.contains("L (2 de 3 MB)"));
}

TEST(Download, WithoutContentLengthNothingIsReported) {
  DownloadFixture f;
  f.server.Get("/chunked", [](const httplib::Request&, httplib::Response& r) {
    r.set_chunked_content_provider("application/octet-stream",
                                   [](size_t offset, httplib::DataSink& sink) {
                                     // Six chunks of 100,000 bytes, then done. A chunked reply has
                                     // no Content-Length, so the total is 0 and no status is sent.
                                     if (offset >= 600'000) {
                                       sink.done();
                                       return true;
                                     }
                                     std::string part(100'000, 'c');
                                     sink.write(part.data(), part.size());
                                     return true;
                                   });
  });
  test::Loopback<httplib::SSLServer> site(f.server);

  ASSERT_TRUE(
      download_with_progress(f.app, f.settings, site.url("/chunked"), f.dir / "c.bin", "L"));
  EXPECT_EQ(fs::file_size(f.dir / "c.bin"), 600'000u);
  EXPECT_TRUE(f.fake->events().empty());
}

TEST(Download, AnEmptyBodyMakesAnEmptyFileAndReplacesAnOldOne) {
  DownloadFixture f;
  f.server.Get("/empty", [](const httplib::Request&, httplib::Response& r) {
    r.set_content("", "application/octet-stream");
  });
  test::Loopback<httplib::SSLServer> site(f.server);
  write_file(f.dir / "e.bin", "old content");

  // A zero-length body gives total 0 and so no status, and the old file is replaced rather than
  // left with its content.
  ASSERT_TRUE(download_with_progress(f.app, f.settings, site.url("/empty"), f.dir / "e.bin", "L"));
  EXPECT_EQ(read_file(f.dir / "e.bin"), "");
  EXPECT_TRUE(f.fake->events().empty());
}

TEST(Download, FailuresGiveTheClientOrFileSystemTextAndKeepAPartialFile) {
  DownloadFixture f;
  f.server.Get("/short", [](const httplib::Request&, httplib::Response& r) {
    // Announces 2 MiB, sends 300,000 bytes, then drops the connection.
    r.set_content_provider(2 * MIB, "application/octet-stream",
                           [](size_t offset, size_t, httplib::DataSink& sink) {
                             // Returning false after 300,000 bytes stops the server writing, so
                             // the client sees a body shorter than the announced 2 MiB.
                             if (offset >= 300'000) return false;
                             std::string part(100'000, 's');
                             sink.write(part.data(), part.size());
                             return true;
                           });
  });
  f.server.Get("/ok", [](const httplib::Request&, httplib::Response& r) {
    r.set_content("fine", "text/plain");
  });
  test::Loopback<httplib::SSLServer> site(f.server);

  auto missing =
      download_with_progress(f.app, f.settings, site.url("/nothing"), f.dir / "n.bin", "L");
  ASSERT_FALSE(missing);
  // An HTTP error status gives "<url>: status code 404" and creates no file.
  EXPECT_EQ(missing.error(), site.url("/nothing") + ": status code 404");
  EXPECT_FALSE(fs::exists(f.dir / "n.bin"));

  auto cut = download_with_progress(f.app, f.settings, site.url("/short"), f.dir / "s.bin", "L");
  ASSERT_FALSE(cut);
  EXPECT_FALSE(cut.error().empty());
  // A cut transfer fails but keeps exactly the 300,000 bytes that arrived.
  ASSERT_TRUE(fs::exists(f.dir / "s.bin"));
  EXPECT_EQ(fs::file_size(f.dir / "s.bin"), 300'000u);

  auto no_folder =
      download_with_progress(f.app, f.settings, site.url("/ok"), f.dir / "missing" / "o.bin", "L");
  ASSERT_FALSE(no_folder);
  // A file that cannot be created fails with text naming its path.
  EXPECT_NE(no_folder.error().find((f.dir / "missing" / "o.bin").string()), std::string::npos)
      << no_folder.error();

  // The certificate is always checked: without the test authority the site is not trusted.
  Settings untrusting = f.settings;
  untrusting.ca_file.clear();
  EXPECT_FALSE(download_with_progress(f.app, untrusting, site.url("/ok"), f.dir / "u.bin", "L"));
}

// ---- The private interpreter ---------------------------------------------------------------

struct EngineFixture {
  TempDir dir;
  std::shared_ptr<FakeApp> fake = std::make_shared<FakeApp>();
  AppHandle app{fake};
  DownloadSite site;
  // The "data" folder does not exist yet; the tests that provision expect it to be created.
  fs::path engine = dir / "data" / "motor";
  fs::path launcher = dir / "launcher";
  // Commands run with the unpacked interpreter are appended here, one line per call, so the tests
  // can check what ran and in which order.
  fs::path log = dir / "python-calls.log";

  EngineFixture() {
    fs::create_directories(launcher);
    site.serve_get_pip(test::FAKE_GET_PIP);
  }
  void serve(const std::string& version, const EngineArchive& launch = {}) {
    // Each call serves one version; launch sets how that archive and its interpreter behave.
    site.serve_engine(version, test::engine_archive(launch, log));
  }
  Result<fs::path> prepare() { return prepare(site.settings()); }
  Result<fs::path> prepare(const Settings& settings) {
    return prepare_private_engine(app, settings, engine, launcher);
  }
  std::string archive_path(const std::string& v) const {
    // The request path expected for a version's embedded archive on DownloadSite.
    return "/ftp/python/" + v + "/python-" + v + "-embed-amd64.zip";
  }
  /// The statuses that are not download progress, in order.
  std::vector<std::pair<std::string, int>> steps() const {
    std::vector<std::pair<std::string, int>> out;
    for (const auto& s : statuses(fake->payloads("estado")))
      if (s.second == -1) out.push_back(s);
    return out;
  }
};

TEST(PrivateEngine, ACompleteEngineFolderIsReusedWithoutNetworkOrStatus) {
  EngineFixture f;
  fs::create_directories(f.engine);
  write_file(f.engine / "python.exe", "");
  // With python.exe and the .motor version file in place, the folder is reused: nothing is
  // downloaded or reported, and .listo stays.
  write_file(f.engine / ".motor", "3.13.3");
  write_file(f.engine / ".listo", "listo");

  EXPECT_EQ(f.prepare().value(), f.engine / "python.exe");
  EXPECT_TRUE(f.site.requests().empty());
  EXPECT_TRUE(f.fake->events().empty());
  EXPECT_TRUE(fs::exists(f.engine / ".listo"));
}

TEST(PrivateEngine, ProvisionsTheFirstVersionFromTheArchiveAndPip) {
  EngineFixture f;
  f.serve("3.13.3");

  ASSERT_EQ(f.prepare().value(), f.engine / "python.exe");

  // .motor records which version was installed.
  EXPECT_EQ(read_file(f.engine / ".motor"), "3.13.3");
  // The path file lists the standard library zip, ".", the launcher folder, Lib\site-packages and
  // "import site", each ended by CRLF.
  EXPECT_EQ(
      read_file(f.engine / "python313._pth"),
      "python313.zip\r\n.\r\n" + f.launcher.string() + "\r\nLib\\site-packages\r\nimport site\r\n");
  EXPECT_TRUE(fs::is_directory(f.engine / "Lib" / "site-packages"));
  EXPECT_TRUE(fs::exists(f.engine / "LICENSE.txt"));
  // Both downloaded files are removed once they have been used.
  EXPECT_FALSE(fs::exists(f.engine / "motor.zip"));
  EXPECT_FALSE(fs::exists(f.engine / "get-pip.py"));

  // Exactly one archive and then get-pip.py were fetched.
  EXPECT_EQ(f.site.requests(), (std::vector<std::string>{f.archive_path("3.13.3"), "/get-pip.py"}));
  const std::string get_pip = (f.engine / "get-pip.py").string();
  // get-pip.py is run with the two flags, and pip is then checked with --version.
  EXPECT_EQ(
      test::read_lines(f.log),
      (std::vector<std::string>{get_pip + " --no-warn-script-location --disable-pip-version-check",
                                "-m pip --version"}));

  auto seen = statuses(f.fake->payloads("estado"));
  ASSERT_FALSE(seen.empty());
  // Both downloads are under 1 MiB; the first status is the archive's progress and the last is
  // get-pip.py's at 100.
  EXPECT_EQ(seen.front().first, "Descargando el motor del launcher (0 de 1 MB)");
  EXPECT_EQ(seen.back(), std::make_pair(std::string("Descargando pip (0 de 1 MB)"), 100));
  // Only two plain steps are reported between and after the downloads, in this order.
  EXPECT_EQ(f.steps(), (std::vector<std::pair<std::string, int>>{
                           {"Preparando el motor…", -1}, {"Instalando pip en el motor…", -1}}));
}

TEST(PrivateEngine, AnInterpreterWithoutTheReadyMarkerIsProvisionedAgainFromScratch) {
  EngineFixture f;
  f.serve("3.13.3");
  fs::create_directories(f.engine);
  write_file(f.engine / "python.exe", "left over");
  write_file(f.engine / ".listo", "listo");
  write_file(f.engine / "stale.txt", "");

  ASSERT_TRUE(f.prepare());
  EXPECT_EQ(read_file(f.engine / ".motor"), "3.13.3");
  // Without .motor the folder is wiped and rebuilt: .listo, the stale file and the old python.exe
  // are all gone.
  EXPECT_FALSE(fs::exists(f.engine / ".listo"));
  EXPECT_FALSE(fs::exists(f.engine / "stale.txt"));
  EXPECT_NE(read_file(f.engine / "python.exe"), "left over");
}

TEST(PrivateEngine, TheSecondVersionIsTriedWhenTheFirstCannotBeDownloaded) {
  EngineFixture f;
  f.serve("3.12.10");

  ASSERT_EQ(f.prepare().value(), f.engine / "python.exe");
  EXPECT_EQ(read_file(f.engine / ".motor"), "3.12.10");
  // 3.13.3 is not served, so its request fails and 3.12.10 is fetched next.
  EXPECT_EQ(f.site.requests(),
            (std::vector<std::string>{f.archive_path("3.13.3"), f.archive_path("3.12.10"),
                                      "/get-pip.py"}));
}

TEST(PrivateEngine, TheStandardLibraryNameIsTakenFromTheArchiveOrDefaulted) {
  EngineFixture f;
  // Without the standard library zip in the archive, the path file's first line falls back to
  // python3.zip.
  f.serve("3.13.3", {.stdlib_zip = false});

  ASSERT_TRUE(f.prepare());
  auto lines = test::read_lines(f.engine / "python313._pth");
  ASSERT_EQ(lines.size(), 5u);
  // The line keeps its \r, since the file ends each line with CRLF.
  EXPECT_EQ(lines[0], "python3.zip\r");
}

TEST(PrivateEngine, FailuresMoveOnToTheNextVersionWithTheLastFailureText) {
  struct Case {
    const char* what;
    EngineArchive first, second;
    bool get_pip;
    const char* failure;  // nullptr: the 404 text of get-pip.py
  };
  // Each case fails both versions, and the reported text is the second version's failure.
  const Case cases[] = {
      {"no path file", {.path_file = false}, {.path_file = false}, true, "motor incompleto"},
      {"pip bootstrap fails",
       {.bootstrap_exit = 1},
       {.bootstrap_exit = 2},
       true,
       "no se pudo instalar pip"},
      {"pip check fails",
       {.pip_version_exit = 1},
       {.pip_version_exit = 1},
       true,
       "no se pudo instalar pip"},
      {"no get-pip.py", {}, {}, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EngineFixture f;
    f.serve("3.13.3", c.first);
    f.serve("3.12.10", c.second);
    // Serving no get-pip.py makes its request answer 404, and that text becomes the failure.
    if (!c.get_pip) f.site.serve_get_pip(std::nullopt);

    auto prepared = f.prepare();
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error(),
              c.failure ? std::string(c.failure) : f.site.url("/get-pip.py") + ": status code 404");
    // A failed attempt leaves no .motor, so the next start provisions again.
    EXPECT_FALSE(fs::exists(f.engine / ".motor"));
    auto requests = f.site.requests();
    // The second version was always requested, so a failure of the first never ends the run.
    EXPECT_NE(std::find(requests.begin(), requests.end(), f.archive_path("3.12.10")),
              requests.end());
  }
}

TEST(PrivateEngine, APipFailureOfBothVersionsWithoutASystemPythonNamesItInTheStartFailure) {
  EngineFixture f;
  f.serve("3.13.3", {.bootstrap_exit = 1});
  f.serve("3.12.10", {.bootstrap_exit = 1});
  auto prepared = f.prepare();
  ASSERT_FALSE(prepared);
  fs::create_directories(f.dir / "empty-bin");
  // PATH is emptied and checked to find no system interpreter before the start failure text is
  // built. That text wraps the pip failure in parentheses.
  test::ScopedEnv path("PATH", (f.dir / "empty-bin").string());
  ASSERT_EQ(find_system_python(), std::nullopt);
  EXPECT_EQ(no_engine_failure_text(prepared.error()),
            "no se pudo preparar el motor del launcher (no se pudo instalar pip). Revisa tu "
            "internet");
}

TEST(PrivateEngine, AFileInThePlaceOfTheEngineFolderStopsWithoutTryingTheSecondVersion) {
  EngineFixture f;
  f.serve("3.13.3");
  f.serve("3.12.10");
  fs::create_directories(f.engine.parent_path());
  // A file where the engine folder belongs stops preparation before any download, rather than
  // moving on to 3.12.10, and the file is left untouched.
  write_file(f.engine, "a file, not a folder");

  auto prepared = f.prepare();
  ASSERT_FALSE(prepared);
  EXPECT_FALSE(prepared.error().empty());
  EXPECT_TRUE(f.site.requests().empty());
  EXPECT_EQ(read_file(f.engine), "a file, not a folder");
}

TEST(PrivateEngine, AnArchiveWithAnEscapingEntryWritesNothingOutsideAndTheNextVersionFollows) {
  EngineFixture f;
  const fs::path absolute = f.dir / "abs-evil";
  // Two entries that would land outside the engine folder, one relative through "..", one
  // absolute. The archive is refused with nothing written outside, and 3.12.10 is installed
  // instead.
  f.serve("3.13.3", {.extra = {{.name = "../evil", .content = "x"},
                               {.name = absolute.string(), .content = "x"}}});
  f.serve("3.12.10");

  ASSERT_TRUE(f.prepare());
  EXPECT_EQ(read_file(f.engine / ".motor"), "3.12.10");
  EXPECT_FALSE(fs::exists(f.engine.parent_path() / "evil"));
  EXPECT_FALSE(fs::exists(absolute));
}

TEST(PrivateEngine, OnlyAnArchiveWithItsPinnedDigestIsUnpackedElseTheNextVersionFollows) {
  // A well-formed digest of 64 hex digits that the tests use as a mismatch.
  const std::string other = std::string(64, 'e');
  struct Case {
    const char* what;
    /// The digest each version is pinned to: "ok" the served archive's, "" none at all,
    /// "upper" the served archive's in capitals, anything else itself.
    std::string first, second;
    /// The installed version, or nothing when both fail.
    std::optional<std::string> installed;
  };
  const Case cases[] = {
      {"both match", "ok", "ok", "3.13.3"},
      {"a digest in capitals matches", "upper", "ok", "3.13.3"},
      {"the first differs", other, "ok", "3.12.10"},
      {"the first is not pinned", "", "ok", "3.12.10"},
      {"both differ", other, other, std::nullopt},
      {"neither is pinned", "", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EngineFixture f;
    f.serve("3.13.3");
    f.serve("3.12.10", {.stdlib_zip = false});
    Settings settings = f.site.settings();
    // The true digest of the 3.12.10 archive, which a mismatch failure is expected to quote as
    // received.
    const std::string served = settings.python_archive_sha256.at("3.12.10");
    // Rewrites one version's pinned digest according to the codes above. Upper-casing checks that
    // letter case is ignored, and erasing leaves the version with no known digest at all.
    auto pin = [&](const std::string& version, const std::string& how) {
      std::string& digest = settings.python_archive_sha256[version];
      if (how == "upper") {
        std::transform(digest.begin(), digest.end(), digest.begin(),
                       [](char ch) { return static_cast<char>(std::toupper(ch)); });
      } else if (how.empty()) {
        settings.python_archive_sha256.erase(version);
      } else if (how != "ok") {
        digest = how;
      }
    };
    pin("3.13.3", c.first);
    pin("3.12.10", c.second);

    auto prepared = f.prepare(settings);
    if (c.installed) {
      ASSERT_TRUE(prepared) << prepared.error();
      EXPECT_EQ(read_file(f.engine / ".motor"), *c.installed);
      continue;
    }
    ASSERT_FALSE(prepared);
    const std::string name = "python-3.12.10-embed-amd64.zip";
    // When both versions fail, the text is the second version's: either no known digest, or a
    // mismatch quoting the expected digest and then the one received.
    EXPECT_EQ(prepared.error(),
              c.second.empty()
                  ? "no hay un SHA-256 conocido para " + name + "; no se usa sin comprobarlo"
                  : "el archivo descargado " + name + " no coincide con su SHA-256: se esperaba " +
                        other + " y llegó " + served);
    // Neither archive was unpacked, nor anything run; the untrusted file is gone.
    EXPECT_EQ(f.site.requests(),
              (std::vector<std::string>{f.archive_path("3.13.3"), f.archive_path("3.12.10")}));
    EXPECT_FALSE(fs::exists(f.engine / "python.exe"));
    EXPECT_FALSE(fs::exists(f.engine / "LICENSE.txt"));
    EXPECT_FALSE(fs::exists(f.engine / "motor.zip"));
    EXPECT_FALSE(fs::exists(f.log));
    // No plain step was reported, so neither version got as far as preparing the engine.
    EXPECT_TRUE(f.steps().empty());
  }
}

TEST(PrivateEngine, AnArchiveThatIsNoZipFailsWithTheReadersText) {
  EngineFixture f;
  // Neither body is a zip archive, so both versions fail at unpacking.
  f.site.serve_engine("3.13.3", "not a zip at all");
  f.site.serve_engine("3.12.10", "not a zip either");
  auto prepared = f.prepare();
  ASSERT_FALSE(prepared);
  // The failure comes from the zip reader and names the downloaded motor.zip, which is removed
  // afterwards.
  EXPECT_NE(prepared.error().find("motor.zip"), std::string::npos) << prepared.error();
  EXPECT_FALSE(fs::exists(f.engine / "motor.zip"));
}

}  // namespace
}  // namespace qvl
