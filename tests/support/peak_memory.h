#pragma once
/// The process's own count of its peak resident memory, for tests that bound what an operation
/// may cost.
#include <cstdint>

namespace qvl::test {

/// The most memory the process has had resident so far, in bytes (VmHWM); 0 when unknown.
uint64_t peak_resident_bytes();

/// Starts the peak again from what is resident now, so that a later rise belongs to the caller.
/// False when the system does not allow it; the peak then counts from the process's start.
bool restart_peak_resident();

}  // namespace qvl::test
