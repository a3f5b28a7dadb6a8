#pragma once
/// The application's managed state: the running engine child, from its start to the exit handler.
#include <optional>

#include "platform/process.h"
#include "platform/sync.h"

namespace qvl {

struct Backend {
  /// Empty at start; filled once by the engine launch, taken by the exit handler.
  BreakableMutex<std::optional<Child>> engine_child;
};

}  // namespace qvl
