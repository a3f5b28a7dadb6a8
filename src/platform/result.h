#pragma once
/// Errors are values: an operation gives its value or a user-facing failure text.
#include <expected>
#include <string>

namespace qvl {

template <class T>
using Result = std::expected<T, std::string>;

/// Success without a value, or a failure text.
using Done = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string text) {
  return std::unexpected<std::string>(std::move(text));
}

}  // namespace qvl
