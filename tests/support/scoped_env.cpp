/*
 * Sets an environment variable for the life of the object and restores its earlier value, or its
 * absence, in the destructor. On Windows names and values are converted from UTF-8 to wide
 * strings, and both the C runtime's copy and the process environment are updated; elsewhere setenv
 * and unsetenv do the work.
 */
#include <cstdlib>

#include "accounts_store_env.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/win32_text.h"
#endif

namespace qvl::test {

#ifdef _WIN32

namespace {

std::optional<std::wstring> read_wide(const std::wstring& name) {
  DWORD n = GetEnvironmentVariableW(name.c_str(), nullptr, 0);
  // A size of zero with any error other than not-found is read as a set but empty value, kept
  // apart from an absent one.
  if (n == 0)
    return GetLastError() == ERROR_ENVVAR_NOT_FOUND ? std::nullopt
                                                    : std::optional<std::wstring>(L"");
  std::wstring value(n, L'\0');
  // The first call's size counts the terminating null and this one's result does not, so the
  // resize trims it.
  n = GetEnvironmentVariableW(name.c_str(), value.data(), n);
  value.resize(n);
  return value;
}

void set_wide(const std::wstring& name, const std::optional<std::wstring>& value) {
  // _wputenv_s keeps the C library's copy in step; it cannot set an empty value (it unsets), so
  // the process environment itself is set as well.
  if (value && !value->empty()) _wputenv_s(name.c_str(), value->c_str());
  if (!value) _wputenv_s(name.c_str(), L"");
  SetEnvironmentVariableW(name.c_str(), value ? value->c_str() : nullptr);
}

}  // namespace

ScopedEnv::ScopedEnv(const char* name, std::optional<std::wstring> value) : name_(name) {
  old_ = read_wide(wide_from_utf8(name_));
  set_wide(wide_from_utf8(name_), value);
}

ScopedEnv::ScopedEnv(const char* name, std::optional<std::string> value)
    : ScopedEnv(name, value ? std::optional<std::wstring>(wide_from_utf8(*value)) : std::nullopt) {}

ScopedEnv::~ScopedEnv() {
  set_wide(wide_from_utf8(name_), old_);
}

#else

ScopedEnv::ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
  // An absent variable leaves old_ empty, so the destructor unsets it rather than setting it to
  // "".
  if (const char* old = std::getenv(name)) old_ = old;
  if (value)
    ::setenv(name, value->c_str(), 1);
  else
    ::unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
  if (old_)
    ::setenv(name_.c_str(), old_->c_str(), 1);
  else
    ::unsetenv(name_.c_str());
}

#endif

}  // namespace qvl::test
