# Cross-compiles for Windows x64 with Debian's mingw-w64 (GCC, posix thread model), links
# everything static, and runs the built programs (tests, try_run) under Wine.
#
#   cmake -S . -B build-windows -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#     -DQUORVEL_WINDOWS_DEPS="$(scripts/windows_deps.sh build-windows/deps)"
#
# QUORVEL_WINDOWS_DEPS is the prefix scripts/windows_deps.sh printed; without it the
# environment variable of that name is used, then <build folder>/deps/current.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QUORVEL_MINGW_TRIPLE x86_64-w64-mingw32)
set(QUORVEL_MINGW_SYSROOT /usr/${QUORVEL_MINGW_TRIPLE})

# The unsuffixed x86_64-w64-mingw32-g++ is the win32 thread model: no std::thread or
# std::mutex in GCC 12. Name the posix ones.
set(CMAKE_C_COMPILER ${QUORVEL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUORVEL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QUORVEL_MINGW_TRIPLE}-windres)

if(NOT QUORVEL_WINDOWS_DEPS)
  if(DEFINED ENV{QUORVEL_WINDOWS_DEPS} AND NOT "$ENV{QUORVEL_WINDOWS_DEPS}" STREQUAL "")
    set(QUORVEL_WINDOWS_DEPS "$ENV{QUORVEL_WINDOWS_DEPS}")
  else()
    set(QUORVEL_WINDOWS_DEPS "${CMAKE_BINARY_DIR}/deps/current")
  endif()
endif()
# try_compile projects live in another binary folder: hand them the same prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUORVEL_WINDOWS_DEPS)

# The deps prefix comes first so its static zlib wins over the sysroot's import library.
set(CMAKE_FIND_ROOT_PATH "${QUORVEL_WINDOWS_DEPS}" "${QUORVEL_MINGW_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config must see the Windows .pc files only, never the host's.
set(ENV{PKG_CONFIG_LIBDIR} "${QUORVEL_WINDOWS_DEPS}/lib/pkgconfig:${QUORVEL_WINDOWS_DEPS}/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# One self-contained .exe: libgcc, libstdc++ and winpthread linked in, no DLL to ship.
# In C++23 GCC 12's <typeinfo> makes type_info::operator== inline, while the static libstdc++
# still holds its out-of-line copy: any typeid comparison (GoogleTest has many) then fails to
# link with "multiple definition of std::type_info::operator==". Both copies are the same code;
# let the first one stand. (Fixed in GCC 14.)
set(QUORVEL_MINGW_LINK_FLAGS "-static -Wl,--allow-multiple-definition")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${QUORVEL_MINGW_LINK_FLAGS}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${QUORVEL_MINGW_LINK_FLAGS}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${QUORVEL_MINGW_LINK_FLAGS}")

# Empty when given empty on the command line: the deps build runs no Windows program.
if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(QUORVEL_WINE wine)
  if(QUORVEL_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR "${QUORVEL_WINE}")
  endif()
endif()
