// The Windows text rules: the wide environment, UTF-8 text into paths, and the system
// interpreter's probe output, with non-ASCII names and unpaired surrogates.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "accounts_store_env.h"
#include "cuentas/store.h"
#include "engine/provision.h"
#include "platform/environment.h"
#include "platform/path_text.h"
#include "test_support.h"

namespace qvl {
namespace {

namespace fs = std::filesystem;

// Each case writes the variable through the wide environment and compares what
// environment_variable reads back as UTF-8. A null value unsets the variable; a null read means
// absent or refused.
TEST(WindowsEnvironment, ReadsTheWideValueAndRefusesUnpairedSurrogates) {
  struct Case {
    std::optional<std::wstring> value;
    std::optional<std::string> read;
  };
  // 0xD800 is a high surrogate with nothing after it, and 0xDC00 is a low surrogate with no high
  // one before it. An empty value reads as an empty string, unlike an unset variable.
  const Case cases[] = {
      {L"C:\\datos\\\u00f1", "C:\\datos\\ñ"},
      {L"C:\\users\\Jos\u00e9\\AppData\\Roaming", "C:\\users\\José\\AppData\\Roaming"},
      {L"C:\\users\\\u6f22", "C:\\users\\漢"},
      {L"", ""},
      {std::wstring(L"C:\\x") + wchar_t(0xD800), std::nullopt},
      {std::wstring(1, wchar_t(0xDC00)) + L"x", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    test::ScopedEnv env("QVL_ENVIRONMENT_TEST", c.value);
    EXPECT_EQ(environment_variable("QVL_ENVIRONMENT_TEST"), c.read) << c.read.value_or("absent");
  }
}

TEST(WindowsDataFolder, NonAsciiVariablesNameTheirFolders) {
  // Set first so the fallback at the end of the test has a known value.
  test::ScopedEnv profile("USERPROFILE", std::string("C:\\users\\perfil"));
  {
    test::ScopedEnv own("QUORVEL_DATA", std::string("C:\\datos\\ñ"));
    EXPECT_EQ(data_folder(), fs::path(L"C:\\datos\\\u00f1"));
  }
  // QUORVEL_DATA is unset here so that APPDATA decides the folder.
  test::ScopedEnv own("QUORVEL_DATA", std::optional<std::string>());
  for (const wchar_t* appdata : {L"C:\\users\\Jos\u00e9\\AppData\\Roaming", L"C:\\users\\\u6f22"}) {
    test::ScopedEnv a("APPDATA", std::optional<std::wstring>(appdata));
    EXPECT_EQ(data_folder(), fs::path(appdata) / ".quorvel");
  }
  // Not valid Unicode: as if APPDATA were not set.
  test::ScopedEnv a("APPDATA",
                    std::optional<std::wstring>(std::wstring(L"C:\\x") + wchar_t(0xD800)));
  // With APPDATA refused, data_folder falls back to USERPROFILE joined with the same dot-folder.
  EXPECT_EQ(data_folder(), fs::path(L"C:\\users\\perfil") / ".quorvel");
}

TEST(WindowsPaths, Utf8TextNamesAnExistingNonAsciiFolder) {
  test::TempDir dir;
  for (const wchar_t* name : {L"Jos\u00e9", L"\u00f1", L"\u6f22"}) {
    fs::path folder = dir.path() / fs::path(name);
    fs::create_directories(folder);
    test::write_file(folder / "python.exe", "");
    // The path goes to UTF-8 text and back, and must still name the existing folder and file.
    std::string text = path_to_utf8(folder / "python.exe");
    EXPECT_TRUE(fs::is_directory(path_from_utf8(path_to_utf8(folder)))) << text;
    EXPECT_TRUE(is_usable_python_path(text)) << text;
  }
}

TEST(WindowsInterpreterProbe, AUtf8PathWithCrLfNamesTheInterpreter) {
  test::TempDir dir;
  fs::path bin = dir.path() / "bin";
  fs::path home = dir.path() / fs::path(L"Jos\u00e9");
  fs::create_directories(bin);
  fs::create_directories(home);
  // The stand-in engine answers "-c" as the probe does: it prints QUORVEL_STANDIN_PROBE.
  fs::copy_file(fs::path(QUORVEL_STANDIN_ENGINE), bin / "python.exe");
  test::write_file(home / "python.exe", "");
  test::ScopedEnv path("PATH", path_to_utf8(bin));

  std::string found = path_to_utf8(home / "python.exe");
  {
    test::ScopedEnv probe("QUORVEL_STANDIN_PROBE", found + "\r\n");
    // The printed path ends in CRLF and lies under a folder with é; find_system_python must drop
    // the line end and return the path unchanged.
    EXPECT_EQ(find_system_python(), found);
  }
  {
    // The store's stub, in any letter case, is never the interpreter.
    fs::path stub = dir.path() / "AppData" / "Local" / "Microsoft" / "WindowsApps";
    fs::create_directories(stub);
    test::write_file(stub / "python.exe", "");
    // The probe now reports a python.exe in a WindowsApps folder under AppData\Local, which must
    // be refused, leaving no interpreter.
    test::ScopedEnv probe("QUORVEL_STANDIN_PROBE", path_to_utf8(stub / "python.exe") + "\r\n");
    EXPECT_EQ(find_system_python(), std::nullopt);
  }
}

}  // namespace
}  // namespace qvl
