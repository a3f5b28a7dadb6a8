/*
 * Tests two provisioning steps on temporary folders. find_system_python runs with PATH pointed at
 * a folder of shell scripts that log their arguments and print scripted text, so the order of
 * candidates, the probe they run and the accepted paths can be checked. is_usable_python_path is
 * checked directly with an injected existence test. install_package_groups runs against
 * FakePackagePython, whose call log shows the order of probes and pip installs. Marker files in
 * the engine folder and "estado" statuses show what was skipped, installed and reported.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "accounts_store_env.h"
#include "engine/provision.h"
#include "fake_app.h"
#include "provision_fixtures.h"
#include "test_support.h"

namespace qvl {
namespace {
namespace fs = std::filesystem;
using test::FakeApp;
using test::FakePackagePython;
using test::read_file;
using test::ScopedEnv;
using test::statuses;
using test::TempDir;
using test::write_file;

// ---- The system interpreter ----------------------------------------------------------------

/// What one fake candidate on PATH prints and how it exits; nothing: no such program.
struct FakeCandidate {
  // The text the script prints, line by line; an empty out prints nothing at all.
  std::string out;
  // The code the script exits with after printing.
  int exit_code = 0;
};

struct SystemPythonFixture {
  TempDir dir;
  fs::path bin = dir / "bin";
  // An existing file named like an interpreter: the path a usable candidate prints.
  fs::path real = dir / "real" / "python3.12";
  // An existing file under a WindowsApps folder, so rejecting it can only come from the path's
  // form and not from its absence.
  fs::path store = dir / "AppData" / "Local" / "Microsoft" / "WindowsApps" / "python3.exe";
  // Kept optional so the override is made in the constructor body, after the folders exist, and
  // held for the fixture's lifetime.
  std::optional<ScopedEnv> path_env;

  SystemPythonFixture() {
    for (const fs::path& folder : {bin, real.parent_path(), store.parent_path()})
      fs::create_directories(folder);
    // Both files exist because a printed path is accepted only when it exists.
    write_file(real, "");
    write_file(store, "");
    // Only the fakes can be found, whatever the machine has installed.
    path_env.emplace("PATH", bin.string());
  }
  void put(const std::string& name, const FakeCandidate& c) {
    test::write_file(dir / (name + ".out"), c.out);
    // The script appends its arguments as one line to the shared calls file. It then prints its
    // .out file line by line, a last line without a newline included, and exits with the given
    // code.
    test::write_script(bin / name, "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" +
                                       (dir / "calls").string() +
                                       "'\nwhile IFS= read -r line || [ -n \"$line\" ]; do "
                                       "printf '%s\\n' \"$line\"; done < '" +
                                       (dir / (name + ".out")).string() + "'\nexit " +
                                       std::to_string(c.exit_code) + "\n");
  }
};

TEST(SystemPython, CandidatesAreTriedInOrderAndOnlyAUsablePathIsAccepted) {
  struct Case {
    const char* what;
    std::optional<FakeCandidate> python3, python;
    /// "real", "store", or "" for nothing found.
    std::string expected;
  };
  // Placeholders in the case text, replaced by the fixture's real paths once each case's folder
  // exists.
  const std::string real = "{real}", store = "{store}";
  const Case cases[] = {
      {"older than 3.10 prints an empty line", FakeCandidate{""}, FakeCandidate{real}, "real"},
      {"a WindowsApps path is rejected", FakeCandidate{store}, FakeCandidate{real}, "real"},
      {"a path with a non-zero exit is accepted", FakeCandidate{real, 3}, std::nullopt, "real"},
      {"white space around the path is trimmed", FakeCandidate{"  " + real + " \r"}, std::nullopt,
       "real"},
      {"a path that does not exist is rejected", FakeCandidate{"/no/such/python"}, std::nullopt,
       ""},
      {"only python", std::nullopt, FakeCandidate{real}, "real"},
      {"nothing usable", FakeCandidate{""}, FakeCandidate{store}, ""},
      {"no candidate at all", std::nullopt, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SystemPythonFixture f;
    auto fill = [&](std::string text) {
      // Only the first occurrence of each placeholder is replaced, which is enough since each case
      // holds at most one.
      for (auto [key, value] : {std::pair{real, f.real.string()}, {store, f.store.string()}}) {
        if (auto at = text.find(key); at != std::string::npos) text.replace(at, key.size(), value);
      }
      return text;
    };
    if (c.python3) f.put("python3", {fill(c.python3->out), c.python3->exit_code});
    if (c.python) f.put("python", {fill(c.python->out), c.python->exit_code});

    auto found = find_system_python();
    if (c.expected.empty()) {
      EXPECT_EQ(found, std::nullopt);
    } else {
      EXPECT_EQ(found, c.expected == "real" ? f.real.string() : f.store.string());
    }
  }
}

TEST(SystemPython, EachCandidateRunsTheProbeAlone) {
  SystemPythonFixture f;
  f.put("python3", {""});
  f.put("python", {""});
  EXPECT_EQ(find_system_python(), std::nullopt);
  // Two identical lines show each candidate ran exactly once, with -c and the probe as its whole
  // argument text.
  const std::string probe_call = "-c " + std::string(PYTHON_PROBE);
  EXPECT_EQ(test::read_lines(f.dir / "calls"), (std::vector<std::string>{probe_call, probe_call}));
}

TEST(SystemPython, AStoreStubIsRecognisedInAnyLetterCase) {
  // The existence check is injected, so these Windows paths need not exist on the test machine.
  auto exists = [](const fs::path&) { return true; };
  EXPECT_FALSE(is_usable_python_path(
      "C:\\Users\\p\\AppData\\Local\\Microsoft\\WindowsApps\\python.exe", exists));
  // The folder is recognised in capitals too, and it need not sit under AppData.
  EXPECT_FALSE(is_usable_python_path("C:\\USERS\\P\\WINDOWSAPPS\\PYTHON.EXE", exists));
  // An empty path is refused even though the existence check would accept it.
  EXPECT_FALSE(is_usable_python_path("", exists));
  EXPECT_TRUE(is_usable_python_path("C:\\Python312\\python.exe", exists));
  EXPECT_FALSE(
      is_usable_python_path("C:\\Python312\\python.exe", [](const fs::path&) { return false; }));
}

// ---- The package groups --------------------------------------------------------------------

struct GroupsFixture {
  TempDir dir;
  std::shared_ptr<FakeApp> fake = std::make_shared<FakeApp>();
  AppHandle app{fake};
  fs::path engine = dir / "motor";
  FakePackagePython python{dir.path()};

  GroupsFixture() { fs::create_directories(engine); }
  // Runs every group with the fake interpreter's path; the returned Done is true on success and
  // carries the failure text otherwise.
  Done install() { return install_package_groups(app, python.path(), engine); }
  std::vector<std::pair<std::string, int>> seen() const {
    // The text and value of every "estado" status, in the order they were emitted.
    return statuses(fake->payloads("estado"));
  }
  // A group counts as done exactly when its marker file exists in the engine folder.
  bool marked(const PackageGroup& g) const { return fs::exists(engine / g.marker); }
};

// The tests rely on this order of PACKAGE_GROUPS: index 0 is the required group and the reported
// values follow the index.
const PackageGroup& LISTO = PACKAGE_GROUPS[0];
const PackageGroup& MUSICA = PACKAGE_GROUPS[1];
const PackageGroup& RITMO = PACKAGE_GROUPS[2];
const PackageGroup& PORTADAS = PACKAGE_GROUPS[3];

std::string probe_call(const PackageGroup& g) {
  return "-c " + std::string(g.probe);
}

std::string install_call(const PackageGroup& g, bool retry = false) {
  // Calls are compared as text, so any change to these flags or their order must be mirrored here.
  std::string call =
      "-m pip install --quiet --disable-pip-version-check --no-warn-script-location --upgrade";
  for (std::string_view p : g.packages) call += " " + std::string(p);
  // The second attempt differs only by --no-build-isolation at the end.
  if (retry) call += " --no-build-isolation";
  return call;
}

TEST(PackageGroups, AllMarkersPresentRunsNothingAndReportsNothing) {
  GroupsFixture f;
  // With all four markers written, the run makes no probe, no install and no status.
  for (const auto& g : PACKAGE_GROUPS) write_file(f.engine / g.marker, "listo");
  ASSERT_TRUE(f.install());
  EXPECT_TRUE(f.python.calls().empty());
  EXPECT_TRUE(f.fake->events().empty());
}

TEST(PackageGroups, ProbesThatPassAtOnceWriteTheMarkersWithoutPip) {
  GroupsFixture f;
  for (const auto& g : PACKAGE_GROUPS) f.python.make_importable(g);

  ASSERT_TRUE(f.install());
  // Every probe passes at once, so each group costs one probe call and no pip call.
  EXPECT_EQ(f.python.calls(), (std::vector<std::string>{probe_call(LISTO), probe_call(MUSICA),
                                                        probe_call(RITMO), probe_call(PORTADAS)}));
  for (const auto& g : PACKAGE_GROUPS) EXPECT_EQ(read_file(f.engine / g.marker), "listo");
  // Each group reports its own text with its index × 25 as the value: 0, 25, 50, 75.
  EXPECT_EQ(f.seen(), (std::vector<std::pair<std::string, int>>{
                          {"Instalando lo básico…", 0},
                          {"Instalando la música de Windows (Spotify, YouTube Music)…", 25},
                          {"Instalando el ritmo de la música…", 50},
                          {"Instalando las portadas de canciones…", 75}}));
}

TEST(PackageGroups, AMarkedGroupIsSkippedAndTheOthersKeepTheirPositionValue) {
  GroupsFixture f;
  write_file(f.engine / LISTO.marker, "listo");
  write_file(f.engine / RITMO.marker, "listo");
  f.python.make_importable(MUSICA);
  f.python.make_importable(PORTADAS);

  ASSERT_TRUE(f.install());
  // Marked groups are neither probed nor reported, and the others keep 25 and 75 instead of being
  // renumbered.
  EXPECT_EQ(f.python.calls(), (std::vector<std::string>{probe_call(MUSICA), probe_call(PORTADAS)}));
  EXPECT_EQ(f.seen(), (std::vector<std::pair<std::string, int>>{
                          {"Instalando la música de Windows (Spotify, YouTube Music)…", 25},
                          {"Instalando las portadas de canciones…", 75}}));
}

TEST(PackageGroups, AnInstallThenTheRetryWithoutBuildIsolationCanRescueAGroup) {
  GroupsFixture f;
  f.python.install_succeeds(LISTO);
  f.python.install_succeeds(MUSICA, /*on_retry=*/true);
  f.python.make_importable(RITMO);
  f.python.make_importable(PORTADAS);

  ASSERT_TRUE(f.install());
  // A failing probe leads to an install. A failed first install is followed directly by the retry,
  // with no probe between, and a single probe after the installs decides whether the group is
  // present.
  EXPECT_EQ(f.python.calls(), (std::vector<std::string>{
                                  probe_call(LISTO),
                                  install_call(LISTO),
                                  probe_call(LISTO),
                                  probe_call(MUSICA),
                                  install_call(MUSICA),
                                  install_call(MUSICA, /*retry=*/true),
                                  probe_call(MUSICA),
                                  probe_call(RITMO),
                                  probe_call(PORTADAS),
                              }));
  for (const auto& g : PACKAGE_GROUPS) EXPECT_TRUE(f.marked(g)) << g.marker;
}

TEST(PackageGroups, AnOptionalGroupThatStaysMissingGetsNoMarkerAndTheNextGroupFollows) {
  GroupsFixture f;
  f.python.make_importable(LISTO);
  f.python.make_importable(PORTADAS);
  f.python.install_succeeds(RITMO);

  ASSERT_TRUE(f.install());
  // The run still succeeds with MUSICA missing after both attempts, so it is optional. It gets no
  // marker and will therefore be probed again on the next run.
  EXPECT_FALSE(f.marked(MUSICA));
  EXPECT_TRUE(f.marked(RITMO));
  auto seen = f.seen();
  // Every group is still reported, and RITMO keeps its value of 50.
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[2], std::make_pair(std::string("Instalando el ritmo de la música…"), 50));
  // Both attempts and the re-test ran for the failing group.
  auto calls = f.python.calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), install_call(MUSICA, true)), 1);
  // Two probes: one before the installs and one after them.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), probe_call(MUSICA)), 2);
}

TEST(PackageGroups, TheRequiredGroupStayingMissingEndsTheStart) {
  GroupsFixture f;
  for (const auto& g : PACKAGE_GROUPS)
    if (&g != &LISTO) f.python.make_importable(g);

  auto installed = f.install();
  ASSERT_FALSE(installed);
  // The failure names the group's package, and later groups are neither reported nor probed.
  EXPECT_EQ(installed.error(),
            "no se pudo instalar requests. Revisa tu internet y vuelve a abrir el launcher");
  EXPECT_EQ(f.seen(), (std::vector<std::pair<std::string, int>>{{"Instalando lo básico…", 0}}));
  EXPECT_EQ(f.python.calls(),
            (std::vector<std::string>{probe_call(LISTO), install_call(LISTO),
                                      install_call(LISTO, true), probe_call(LISTO)}));
  // A group that stays missing never gets a marker, even the required one.
  EXPECT_FALSE(f.marked(LISTO));
}

TEST(PackageGroups, AMissingEngineFolderOnlyCostsTheMarkers) {
  GroupsFixture f;
  // Without the engine folder the markers cannot be written, yet the run succeeds and the folder
  // is not created.
  fs::remove_all(f.engine);
  for (const auto& g : PACKAGE_GROUPS) f.python.make_importable(g);
  EXPECT_TRUE(f.install());
  EXPECT_FALSE(fs::exists(f.engine));
}

TEST(PackageGroups, AnInterpreterThatCannotStartFailsTheRequiredGroup) {
  GroupsFixture f;
  // A path that does not exist cannot be run, so probes and installs all fail and the required
  // group stops the run with its usual text.
  auto installed = install_package_groups(f.app, (f.dir / "no-python").string(), f.engine);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(),
            "no se pudo instalar requests. Revisa tu internet y vuelve a abrir el launcher");
}

}  // namespace
}  // namespace qvl
