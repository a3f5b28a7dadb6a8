/*
 * Lists the Windows interpreters in the order to try: the "py" launcher with "-3" placed before
 * the caller's arguments, then "python" with none.
 */
#include "platform/system_python.h"

namespace qvl {
namespace {

constexpr std::string_view PY_LAUNCHER_ARGS[] = {"-3"};
constexpr InterpreterCandidate SYSTEM_PYTHON_CANDIDATES[] = {{"py", PY_LAUNCHER_ARGS},
                                                             {"python", {}}};

}  // namespace

std::span<const InterpreterCandidate> system_python_candidates() {
  return SYSTEM_PYTHON_CANDIDATES;
}

}  // namespace qvl
