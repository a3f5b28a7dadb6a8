# The unit and integration tests of the Windows build, run under Wine by ctest (the toolchain's
# CMAKE_CROSSCOMPILING_EMULATOR). Tests that cannot run under Wine are listed below with their
# reason: a whole file is left out of the build, a case is left out of ctest's list. Configure
# prints the list and writes it to <build>/wine-excluded.txt.

# Files not built for Windows (paths under tests/).
quorvel_windows_exclude_file(cuentas/dispatcher_test.cpp
  "its engine and browser fakes are POSIX pipes (O_NONBLOCK) and shell scripts")
quorvel_windows_exclude_file(cuentas/store_crash_test.cpp
  "it crashes a forked writer (fork, waitpid), and Windows has no fork")
quorvel_windows_exclude_file(platform/files_test.cpp
  "POSIX only (FIFOs, mode bits), and owner-only on Windows is a DACL, which Wine does not keep")
quorvel_windows_exclude_file(platform/process_test.cpp
  "POSIX only (signal dispositions, shell scripts as children)")
quorvel_windows_exclude_file(platform/webview_single_instance_test.cpp
  "the POSIX guard (flock, Unix socket), and webview_single_instance_win32_test.cpp tests the Windows one")
foreach(file platform/webview_origin_test.cpp platform/webview_extension_dir_test.cpp)
  quorvel_windows_exclude_file(${file}
    "the GTK web view's own asset origin and web-process extension, and the WebView2 layer is not built yet")
endforeach()
quorvel_windows_exclude_file(engine/engine_launch_test.cpp
  "its interpreters are python3 and shell scripts, and engine_launch_win32_test.cpp launches the native stand-in")

# Cases built but not run under Wine: <suite> "<gtest pattern>" "<reason>".
macro(quorvel_windows_exclude_cases suite pattern reason)
  list(APPEND QUORVEL_WINDOWS_EXCLUDED_CASES_${suite} "${pattern}")
  list(APPEND QUORVEL_WINDOWS_EXCLUDED_REASONS "${suite}_tests ${pattern}: ${reason}")
endmacro()
quorvel_windows_exclude_cases(engine "ApiCommand.ManyCallsAtOnceAgainstASlowEngineAllAnswer"
  "it starts launcher.py with python3")
quorvel_windows_exclude_cases(main "EngineStop.*" "its engines are python3 scripts")
quorvel_windows_exclude_cases(platform "OpenInBrowser.*" "the fake browser is a Python script on PATH")
quorvel_windows_exclude_cases(cuentas "*BrowserSignIn*"
  "the fake browser is a Python script on PATH, named as the Linux opener")
quorvel_windows_exclude_cases(engine "PrivateEngine.ProvisionsTheFirstVersionFromTheArchiveAndPip:PrivateEngine.AnInterpreterWithoutTheReadyMarkerIsProvisionedAgainFromScratch:PrivateEngine.TheSecondVersionIsTriedWhenTheFirstCannotBeDownloaded:PrivateEngine.TheStandardLibraryNameIsTakenFromTheArchiveOrDefaulted:PrivateEngine.FailuresMoveOnToTheNextVersionWithTheLastFailureText:PrivateEngine.APipFailureOfBothVersionsWithoutASystemPythonNamesItInTheStartFailure:PrivateEngine.AnArchiveWithAnEscapingEntryWritesNothingOutsideAndTheNextVersionFollows:PrivateEngine.OnlyAnArchiveWithItsPinnedDigestIsUnpackedElseTheNextVersionFollows"
  "the archive's python.exe is a shell script, which Wine starts as a Unix process that the launcher then waits on for good")
quorvel_windows_exclude_cases(engine "SystemPython.CandidatesAreTriedInOrderAndOnlyAUsablePathIsAccepted:SystemPython.EachCandidateRunsTheProbeAlone:PackageGroups.ProbesThatPassAtOnceWriteTheMarkersWithoutPip:PackageGroups.AMarkedGroupIsSkippedAndTheOthersKeepTheirPositionValue:PackageGroups.AnInstallThenTheRetryWithoutBuildIsolationCanRescueAGroup:PackageGroups.AnOptionalGroupThatStaysMissingGetsNoMarkerAndTheNextGroupFollows:PackageGroups.TheRequiredGroupStayingMissingEndsTheStart:PackageGroups.AMissingEngineFolderOnlyCostsTheMarkers"
  "their interpreters are shell scripts, which read the Windows paths they are given as Unix ones")
# Where Wine differs from Windows.
quorvel_windows_exclude_cases(engine "Download.FailuresGiveTheClientOrFileSystemTextAndKeepAPartialFile"
  "its last check is that a site is not trusted without the test authority, and Wine's Schannel accepts any certificate when no CA file is given")
quorvel_windows_exclude_cases(platform "TcpListener.ATakenPortFailsWithTheSystemText"
  "Wine's FormatMessageW has no Winsock texts (it gives \"error 10048\")")
quorvel_windows_exclude_cases(cuentas "StoreFile.ALinkAtTheAccountsFileIsNeitherFollowedNorReplaced:StoreSave.LinksAtTheTemporaryAndBackupFilesAreReplacedNeverFollowed"
  "Wine cannot make symbolic links")
quorvel_windows_exclude_cases(cuentas "StoreConcurrency.*"
  "Wine refuses to replace a file that a reader holds open, which Windows allows with delete sharing")
quorvel_windows_exclude_cases(cuentas "HeadsTest.ConcurrentCallsForOneAccountAllGetTheWholeHead"
  "Wine refuses to replace a file that a reader holds open, which Windows allows with delete sharing")
quorvel_windows_exclude_cases(engine "StandIn/WindowsPortLine.HandShake/no_lf:StandIn/WindowsPortLine.HandShake/lower"
  "the stand-in closes its output and serves on; Wine also hands a child its standard handles as its Unix descriptors 0-2, so a pipe the child closes ends only when the child exits (a reader of a child that closes its output handle and sleeps sees the end at the exit, not at the close)")
# Tests that need a Windows variant first (POSIX texts or mode bits in their expectations).
quorvel_windows_exclude_cases(cuentas "StoreFile.UnreadableDocumentsReadEmptyAndTheirBytesAreKept:StoreSave.FilesAreReadableByTheirOwnerOnly"
  "they read POSIX mode bits, and owner-only on Windows is a DACL, which Wine does not keep")
quorvel_windows_exclude_cases(cuentas "StoreSave.FailureGivesTheSystemTextAndLeavesTheFileAsItWas"
  "it expects strerror's text, and Windows gives its own (FormatMessageW)")
quorvel_windows_exclude_cases(platform "PngSave.WritesTheEncodedBytesOrTellsWhyNot"
  "it expects strerror's text, and Windows gives its own (FormatMessageW)")
quorvel_windows_exclude_cases(cuentas "DataFolder.FirstPresentVariableWins"
  "its invalid cases are UTF-8 bytes, which the wide environment cannot hold, and WindowsDataFolder.* has them as UTF-16")
quorvel_windows_exclude_cases(platform "EnvironmentVariable.PresentWhenSetAndValidUnicode"
  "its invalid cases are UTF-8 bytes, which the wide environment cannot hold, and WindowsEnvironment.* has them as UTF-16")

function(quorvel_windows_tests)
  set(tests ${CMAKE_SOURCE_DIR}/tests)

  # The stand-in engine, built for Windows: a Linux python3 cannot be a piped child of a Windows
  # program.
  add_executable(engine_standin ${tests}/engine_standin/standin_engine.cpp)
  target_link_libraries(engine_standin PRIVATE quorvel_build_options PkgConfig::HTTPLIB
    nlohmann_json::nlohmann_json ${QUORVEL_WINDOWS_SYSTEM_LIBS})
  set_target_properties(engine_standin PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

  file(GLOB support_sources CONFIGURE_DEPENDS ${tests}/support/*.cpp)
  foreach(excluded ${QUORVEL_WINDOWS_EXCLUDED_FILES})
    list(REMOVE_ITEM support_sources ${tests}/${excluded})
  endforeach()
  add_library(quorvel_test_support STATIC ${support_sources})
  target_link_libraries(quorvel_test_support PUBLIC quorvel_core GTest::gtest PkgConfig::HTTPLIB
    PkgConfig::LIBZIP)
  target_include_directories(quorvel_test_support PUBLIC ${tests}/support)
  # The tests run under Wine, which shows this machine's root folder as drive Z:.
  target_compile_definitions(quorvel_test_support PUBLIC
    QUORVEL_SOURCE_DIR="Z:${CMAKE_SOURCE_DIR}" QUORVEL_BINARY_DIR="Z:${CMAKE_BINARY_DIR}"
    QUORVEL_STANDIN_ENGINE="Z:$<TARGET_FILE:engine_standin>")
  add_dependencies(quorvel_test_support engine_standin)

  # The HTTPS fakes' certificates, made afresh by the host's openssl tool before the tests run:
  # the test programs cannot run it themselves.
  add_test(NAME test_tls COMMAND bash ${tests}/support/make_test_tls.sh ${CMAKE_BINARY_DIR}/test-tls)
  set_tests_properties(test_tls PROPERTIES FIXTURES_SETUP test_tls LABELS wine)

  include(GoogleTest)
  foreach(suite platform engine cuentas main)
    file(GLOB suite_sources CONFIGURE_DEPENDS ${tests}/${suite}/*_test.cpp)
    foreach(excluded ${QUORVEL_WINDOWS_EXCLUDED_FILES})
      list(REMOVE_ITEM suite_sources ${tests}/${excluded})
    endforeach()
    if(NOT suite_sources)
      continue()
    endif()
    add_executable(${suite}_tests ${suite_sources})
    # The icon, version block and manifest of the program, for the tests that read them.
    target_sources(${suite}_tests PRIVATE ${CMAKE_SOURCE_DIR}/config/quorvel.rc)
    target_link_libraries(${suite}_tests PRIVATE quorvel_test_support GTest::gtest_main)
    set(filter "")
    if(QUORVEL_WINDOWS_EXCLUDED_CASES_${suite})
      list(JOIN QUORVEL_WINDOWS_EXCLUDED_CASES_${suite} ":" negative)
      set(filter "-${negative}")
    endif()
    # Listed when ctest starts, not while building: the build runs no Windows program, so no
    # Wine services get started under the build's own pipes.
    gtest_discover_tests(${suite}_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
      TEST_FILTER "${filter}" PROPERTIES TIMEOUT 300 LABELS wine FIXTURES_REQUIRED test_tls)
  endforeach()

  # The window side with a stand-in for the web view, on a private X display (Wine shows Windows'
  # windows as X windows).
  add_executable(window_win32_tests ${tests}/window_win32/window_win32_test.cpp)
  target_link_libraries(window_win32_tests PRIVATE quorvel_core GTest::gtest_main)
  add_test(NAME window_win32
    COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/wine_window_test.sh ${CMAKE_BINARY_DIR}
            $<TARGET_FILE:window_win32_tests>)
  set_tests_properties(window_win32 PROPERTIES TIMEOUT 300 LABELS "wine;window")

  list(JOIN QUORVEL_WINDOWS_EXCLUDED_REASONS "\n" reasons)
  file(WRITE ${CMAKE_BINARY_DIR}/wine-excluded.txt "${reasons}\n")
  list(LENGTH QUORVEL_WINDOWS_EXCLUDED_REASONS n)
  message(STATUS "Windows tests left out under Wine (${n}, see wine-excluded.txt):\n${reasons}")
endfunction()
