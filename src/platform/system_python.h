#pragma once
/// The ways of reaching a Python 3 installed on the system.
#include <span>
#include <string_view>

namespace qvl {

/// A program found on the search path, and the arguments placed before the caller's own.
struct InterpreterCandidate {
  std::string_view program;
  std::span<const std::string_view> args;
};

/// In the order to try: on Windows the "py" launcher asked for "-3", then "python"; here
/// "python3", then "python", neither with arguments of its own.
std::span<const InterpreterCandidate> system_python_candidates();

}  // namespace qvl
