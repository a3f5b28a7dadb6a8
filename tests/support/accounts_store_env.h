#pragma once
/// Environment and data-folder helpers for the tests of the accounts store and its callers.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "test_support.h"

namespace qvl::test {

/// Sets (or, given nothing, unsets) one environment variable while it lives, then restores it.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    set(value);
  }
  ~ScopedEnv() { set(old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void set(const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  std::string name_;
  std::optional<std::string> old_;
};

/// QUORVEL_DATA pointed at a fresh folder (or at `sub` inside it) while it lives.
class AccountsDataDir {
 public:
  explicit AccountsDataDir(const std::string& sub = "")
      : folder_(sub.empty() ? dir_.path() : dir_.path() / sub),
        env_("QUORVEL_DATA", folder_.string()) {}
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
