/*
 * Looks up one environment variable with getenv, giving nothing for a name holding NUL, an unset
 * variable or invalid UTF-8.
 */
#include <cstdlib>

#include "platform/environment.h"
#include "platform/json.h"

namespace qvl {

std::optional<std::string> environment_variable(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

}  // namespace qvl
