# The Windows x64 build, cross-compiled with cmake/mingw-w64-x86_64.cmake against the static
# libraries of scripts/windows_deps.sh. Included by the root CMakeLists.txt in place of its Linux
# library search; quorvel_windows_targets() then adds what only Windows has: the platform's
# Windows sources and system libraries, the resource script, the stand-in engine and the tests
# that run under Wine.
#
#   scripts/build_windows.sh          (deps, configure, build into build-windows/)
#   scripts/test_windows.sh           (the tests under Wine)

enable_language(RC)

# Include folders, flags and libraries of a pkg-config module, from its static (Libs.private)
# form: every library here is linked statically.
function(quorvel_static_module name)
  pkg_check_modules(${name} REQUIRED ${ARGN})
  add_library(PkgConfig::${name} INTERFACE IMPORTED)
  target_include_directories(PkgConfig::${name} INTERFACE ${${name}_STATIC_INCLUDE_DIRS})
  target_compile_options(PkgConfig::${name} INTERFACE ${${name}_STATIC_CFLAGS_OTHER})
  target_link_directories(PkgConfig::${name} INTERFACE ${${name}_STATIC_LIBRARY_DIRS})
  target_link_libraries(PkgConfig::${name} INTERFACE ${${name}_STATIC_LIBRARIES})
endfunction()

quorvel_static_module(CURL libcurl)
quorvel_static_module(LIBZIP libzip)
quorvel_static_module(LIBPNG libpng)
# The decoder alone: the build compresses its assets with the host's brotli.
quorvel_static_module(BROTLI libbrotlidec)
find_package(nlohmann_json 3 REQUIRED)
find_package(Threads REQUIRED)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
if(BUILD_TESTING)
  quorvel_static_module(HTTPLIB cpp-httplib)
  find_package(GTest REQUIRED)
  # Here, at the root folder's own level: called from a function it writes no CTestTestfile.
  enable_testing()
endif()

# Targets the root names for Linux-only libraries: the window layer is WebView2 (next to come),
# not GTK/WebKit/X11, and SHA-256 and random come from BCrypt instead of OpenSSL.
foreach(linux_only PkgConfig::GTK PkgConfig::WEBKIT PkgConfig::X11 OpenSSL::Crypto OpenSSL::SSL)
  add_library(${linux_only} INTERFACE IMPORTED)
endforeach()

# Windows' own libraries the platform layer calls into.
set(QUORVEL_WINDOWS_SYSTEM_LIBS ws2_32 bcrypt advapi32 crypt32 secur32 shell32 shlwapi ole32 user32 gdi32)

# Tests that cannot run under Wine, each with its reason (listed in cmake/windows_tests.cmake).
set(QUORVEL_WINDOWS_EXCLUDED_FILES "")
set(QUORVEL_WINDOWS_EXCLUDED_REASONS "")
macro(quorvel_windows_exclude_file file reason)
  list(APPEND QUORVEL_WINDOWS_EXCLUDED_FILES ${file})
  list(APPEND QUORVEL_WINDOWS_EXCLUDED_REASONS "${file}: ${reason}")
endmacro()
include(${CMAKE_CURRENT_LIST_DIR}/windows_tests.cmake)

function(quorvel_windows_targets)
  # The app layer's Windows side without the web view: one-copy guard, folders, the run loop's
  # stand-in; and the icon resource reader.
  file(GLOB win32_app_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/platform/webview/win32/*.cpp)
  target_sources(quorvel_platform PRIVATE ${win32_app_sources}
    ${CMAKE_SOURCE_DIR}/src/platform/icon_resource_win32.cpp)
  # Wide (W) functions by default, no min/max macros, Windows 10 API.
  target_compile_definitions(quorvel_platform PUBLIC UNICODE _UNICODE NOMINMAX
    WIN32_LEAN_AND_MEAN _WIN32_WINNT=0x0A00 WINVER=0x0A00)
  target_link_libraries(quorvel_platform PUBLIC ${QUORVEL_WINDOWS_SYSTEM_LIBS})

  # The icon (group 32512), the version block and the manifest live in the executable.
  foreach(exe quorvel-launcher quorvel-launcher-test)
    target_sources(${exe} PRIVATE ${CMAKE_SOURCE_DIR}/config/quorvel.rc)
    # A window program: no console opens when a player starts it.
    target_link_options(${exe} PRIVATE -mwindows)
  endforeach()
  # Its window tests do not run here: built only when asked for.
  set_target_properties(quorvel-launcher-test PROPERTIES EXCLUDE_FROM_ALL ON)

  if(BUILD_TESTING)
    quorvel_windows_tests()
  endif()
endfunction()
