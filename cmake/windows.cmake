# The Windows build, included by the top-level CMakeLists.txt when the target
# is Windows (scripts/windows: MinGW-w64, cmake/mingw-w64-x86_64.cmake, the
# libraries of scripts/windows-deps). It builds the layers named in
# QVR_WIN_LAYERS, lowest first, with their tests; the tests run under wine
# through ctest (the toolchain's emulator).
#
# A source file NAME_win.cpp takes the place of NAME.cpp here (and is left out
# of the Linux build); a test NAME_win_test.cpp likewise replaces
# NAME_test.cpp. That is how the platform layer picks its backend; nothing
# else needs to know which system it is on.

# The layers built for Windows, lowest first, and those whose tests are not
# yet built there (they need the test support of tests/support: child
# processes, socket pairs, the simulators).
set(QVR_WIN_LAYERS common platform eventlog stores settings engine clientlink league notices app ui)
set(QVR_WIN_TESTS_PENDING "")

# Windows 10 and later; Unicode Win32 calls; no min/max macros; the C
# runtime's thread-safe time functions (localtime_r) as on Linux.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX
                        _POSIX_THREAD_SAFE_FUNCTIONS __USE_MINGW_ANSI_STDIO=1)

find_package(Threads REQUIRED)
find_package(ZLIB REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(LIBDEFLATE REQUIRED IMPORTED_TARGET libdeflate)
find_package(nlohmann_json 3 REQUIRED)
find_package(Qt6 REQUIRED COMPONENTS Core Widgets)
find_package(CURL REQUIRED)
pkg_check_modules(LIBPQ REQUIRED IMPORTED_TARGET libpq)

include_directories(${CMAKE_SOURCE_DIR}/src)

if(QVR_BUILD_TESTS)
  enable_testing()
  find_package(GTest REQUIRED)
  find_package(Qt6 REQUIRED COMPONENTS Test)
  # POSIX calls the tests use that the C runtime lacks (mkdtemp).
  add_library(qvr_test_posix STATIC ${CMAKE_SOURCE_DIR}/tests/support/posix_win.cpp)
  target_include_directories(qvr_test_posix PUBLIC ${CMAKE_SOURCE_DIR}/tests
                             ${CMAKE_SOURCE_DIR}/tests/support/win_include)
  target_link_libraries(qvr_test_posix PUBLIC ws2_32)
  target_compile_options(qvr_test_posix INTERFACE -include ${CMAKE_SOURCE_DIR}/tests/support/posix_win.h)
  # The part of the tests' support that is the same on Windows, and the
  # Windows halves (NAME_win.cpp) of the rest.
  add_library(qvr_testsupport STATIC ${CMAKE_SOURCE_DIR}/tests/support/temp_dir.cpp
                                     ${CMAKE_SOURCE_DIR}/tests/support/wait_until.cpp
                                     ${CMAKE_SOURCE_DIR}/tests/support/http_stub.cpp
                                     ${CMAKE_SOURCE_DIR}/tests/support/loopback_win.cpp
                                     ${CMAKE_SOURCE_DIR}/tests/support/pg_cluster_win.cpp
                                     ${CMAKE_SOURCE_DIR}/tests/support/child_process_win.cpp
                                     ${CMAKE_SOURCE_DIR}/tests/support/mohaa_sim.cpp)
  target_include_directories(qvr_testsupport PUBLIC ${CMAKE_SOURCE_DIR}/tests)
  # Where the league tests' PostgreSQL keeper (tests/league) says its port.
  set(QVR_PG_KEEPER_STATE ${CMAKE_BINARY_DIR}/tests/pg-keeper.state)
  target_link_libraries(qvr_testsupport PUBLIC qvr_platform qvr_test_posix GTest::gtest Threads::Threads ws2_32
                                              nlohmann_json::nlohmann_json)
  target_compile_definitions(qvr_testsupport PRIVATE QVR_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
endif()

# NAME.cpp files of the calling folder, with NAME_win.cpp in place of NAME.cpp.
function(qvr_win_sources out dir suffix)
  file(GLOB all CONFIGURE_DEPENDS ${dir}/*${suffix})
  set(picked "")
  foreach(f ${all})
    get_filename_component(n ${f} NAME)
    string(REGEX REPLACE "_win${suffix}$" "${suffix}" portable ${n})
    if(NOT portable STREQUAL n)
      list(APPEND picked ${f})  # the Windows file itself
    else()
      string(REGEX REPLACE "${suffix}$" "_win${suffix}" own ${n})
      if(NOT EXISTS ${dir}/${own})
        list(APPEND picked ${f})
      endif()
    endif()
  endforeach()
  set(${out} ${picked} PARENT_SCOPE)
endfunction()

# Files with no Windows counterpart of the same name: the Unix control
# socket (its Windows twin is the named pipe, operator_pipe_win.cpp) and the
# systemd notifier.
set(QVR_WIN_POSIX_ONLY operator_socket.cpp service_notifier.cpp)

function(qvr_add_library name)
  qvr_win_sources(srcs ${CMAKE_CURRENT_SOURCE_DIR} .cpp)
  list(FILTER srcs EXCLUDE REGEX ".*/main(_win)?\\.cpp$")
  foreach(f ${QVR_WIN_POSIX_ONLY})
    list(FILTER srcs EXCLUDE REGEX ".*/${f}$")
  endforeach()
  list(FILTER srcs EXCLUDE REGEX ".*_test\\.cpp$")
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_link_libraries(${name} PUBLIC ${ARGN})
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${ARGN})
  endif()
endfunction()

# One ctest entry per test program: listing a program's tests would mean
# starting wine at build time.
function(qvr_add_test name)
  cmake_parse_arguments(T "WHOLE" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} qvr_test_posix GTest::gtest GTest::gmock GTest::gtest_main
                                        Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_compile_definitions(${name} PRIVATE QVR_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
                                             QVR_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  set_tests_properties(${name} PROPERTIES LABELS "windows;${T_LABELS}" TIMEOUT 600)
endfunction()

function(qvr_add_tests_in_folder)
  cmake_parse_arguments(T "WHOLE" "" "LIBS;LABELS;EXCEPT" ${ARGN})
  qvr_win_sources(tests ${CMAKE_CURRENT_SOURCE_DIR} _test.cpp)
  qvr_win_sources(helpers ${CMAKE_CURRENT_SOURCE_DIR} _helpers.cpp)
  foreach(t ${tests})
    get_filename_component(n ${t} NAME_WE)
    string(REGEX REPLACE "_win_test$" "_test" base ${n})
    if(NOT base IN_LIST T_EXCEPT)
      qvr_add_test(${base} SOURCES ${t} ${helpers} LIBS ${T_LIBS} LABELS ${T_LABELS})
    endif()
  endforeach()
endfunction()

# The programs of tools/ built for Windows (mohaa-sim for the tests).
set(QVR_WIN_TOOLS qvrctl qvrdb mohaa-sim)

foreach(layer ${QVR_WIN_LAYERS})
  add_subdirectory(src/${layer})
  if(layer STREQUAL "platform")
    # Winsock, DPAPI, the shell.
    target_link_libraries(qvr_platform PUBLIC ws2_32 crypt32 shell32)
  endif()
  if(QVR_BUILD_TESTS AND EXISTS ${CMAKE_SOURCE_DIR}/tests/${layer}/CMakeLists.txt AND NOT layer IN_LIST QVR_WIN_TESTS_PENDING)
    add_subdirectory(tests/${layer})
  endif()
endforeach()

foreach(tool ${QVR_WIN_TOOLS})
  add_subdirectory(tools/${tool})
endforeach()
if(TARGET qvrdb_test)
  add_dependencies(qvrdb_test qvrdb)
endif()
