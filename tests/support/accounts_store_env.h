#pragma once
/// Environment and data-folder helpers for the tests of the accounts store and its callers.
#include <filesystem>
#include <optional>
#include <string>

#include "platform/path_text.h"
#include "test_support.h"

namespace qvl::test {

/// Sets (or, given nothing, unsets) one environment variable while it lives, then restores it.
/// The value is UTF-8 text; on Windows it goes into the wide environment, which is what the
/// program reads there (the narrow one is the ANSI code page).
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value);
#ifdef _WIN32
  /// Raw UTF-16, so a test can set what UTF-8 cannot carry (an unpaired surrogate).
  ScopedEnv(const char* name, std::optional<std::wstring> value);
#endif
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
#ifdef _WIN32
  std::optional<std::wstring> old_;
#else
  std::optional<std::string> old_;
#endif
};

/// QUORVEL_DATA pointed at a fresh folder (or at `sub` inside it) while it lives.
class AccountsDataDir {
 public:
  explicit AccountsDataDir(const std::string& sub = "")
      : folder_(sub.empty() ? dir_.path() : dir_.path() / sub),
        env_("QUORVEL_DATA", path_to_utf8(folder_)) {}
  const std::filesystem::path& root() const { return dir_.path(); }
  const std::filesystem::path& folder() const { return folder_; }
  std::filesystem::path file() const { return folder_ / "accounts.json"; }
  std::filesystem::path temporary() const { return folder_ / "accounts.json.tmp"; }
  std::filesystem::path backup() const { return folder_ / "accounts.json.bak"; }

 private:
  TempDir dir_;
  std::filesystem::path folder_;
  ScopedEnv env_;
};

}  // namespace qvl::test
