#pragma once
/// The process's environment variables, read as UTF-8 text.
#include <optional>
#include <string>
#include <string_view>

namespace qvl {

/// The value of the environment variable `name` when it is set and its value is valid Unicode
/// (on Windows UTF-16 without unpaired surrogates, read with the wide API; here valid UTF-8), in
/// UTF-8. A variable set to the empty text is present.
std::optional<std::string> environment_variable(std::string_view name);

}  // namespace qvl
