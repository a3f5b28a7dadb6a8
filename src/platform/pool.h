#pragma once
/// The blocking pool: threads for work that waits (HTTP, files, processes) off the main loop.
#include <functional>

namespace qvl {

/// Runs `job` on a thread of the blocking pool.
void spawn_blocking(std::function<void()> job);

}  // namespace qvl
