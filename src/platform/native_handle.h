#pragma once
/// The operating system's handle of an open pipe, socket or process as the platform headers hold
/// it: a descriptor (or process id) on POSIX, a HANDLE or SOCKET on Windows. Both fit a
/// pointer-sized integer; only the platform's own files look inside.
#include <cstdint>

namespace qvl {

using NativeHandle = std::intptr_t;

/// No handle: -1 is no descriptor on POSIX, and INVALID_HANDLE_VALUE and INVALID_SOCKET on Windows.
inline constexpr NativeHandle NO_NATIVE_HANDLE = -1;

}  // namespace qvl
