/*
 * Lists "python3" and then "python" as the system interpreters to try, with no arguments of their
 * own.
 */
#include "platform/system_python.h"

namespace qvl {
namespace {

constexpr InterpreterCandidate SYSTEM_PYTHON_CANDIDATES[] = {{"python3", {}}, {"python", {}}};

}  // namespace

std::span<const InterpreterCandidate> system_python_candidates() {
  return SYSTEM_PYTHON_CANDIDATES;
}

}  // namespace qvl
