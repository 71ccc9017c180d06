# The window tests of the Windows build, under wine. Its Qt has no offscreen
# platform, so each test draws through the windows platform plugin onto an X
# display (Xvfb, started by the fixture xvfb and ended after the last test)
# by way of wine's X11 driver, wine's desktop brought up on it first.
#
# Left out here:
# - desktop_test and second_copy_test start Xvfb, icewm and xdotool
#   themselves and look at the X windows (tray, window manager): Linux
#   programs a Windows test program cannot start and drive.
set(windows_left_out desktop_test second_copy_test no_tray_test)

find_program(QVR_SH sh REQUIRED)
set(display_state ${CMAKE_BINARY_DIR}/tests/xvfb.state)
set(fixture ${CMAKE_SOURCE_DIR}/tests/support/xvfb_fixture.sh)
# Wine's desktop on the display before the first test: in a fresh wine prefix
# the windows asked for while it is still coming up are refused.
add_executable(desktop_ready ${CMAKE_SOURCE_DIR}/tests/support/desktop_ready_win.cpp)
set_target_properties(desktop_ready PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
add_test(NAME xvfb_start COMMAND ${QVR_SH} ${fixture} start ${display_state} ${CMAKE_CROSSCOMPILING_EMULATOR}
                                 $<TARGET_FILE:desktop_ready>)
add_test(NAME xvfb_stop COMMAND ${QVR_SH} ${fixture} stop ${display_state})
set_tests_properties(xvfb_start PROPERTIES FIXTURES_SETUP xvfb LABELS "windows;gui")
set_tests_properties(xvfb_stop PROPERTIES FIXTURES_CLEANUP xvfb LABELS "windows;gui")

# The Qt plugins (the windows platform, the style) from the Qt the build uses.
get_filename_component(qt_prefix "${Qt6_DIR}/../../.." ABSOLUTE)
set(plugins "Z:${qt_prefix}/plugins")

file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
file(GLOB helpers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_helpers.cpp)
foreach(t ${tests})
  get_filename_component(n ${t} NAME_WE)
  if(n IN_LIST windows_left_out)
    continue()
  endif()
  add_executable(${n} ${t} ${helpers})
  target_link_libraries(${n} PRIVATE qvr_ui qvr_testsupport Qt6::Test qvr_test_posix)
  set_target_properties(${n} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_compile_definitions(${n} PRIVATE QVR_BIN_DIR="${CMAKE_BINARY_DIR}/bin" QVR_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  foreach(p mohaa-sim qvrscanner)
    if(TARGET ${p})
      add_dependencies(${n} ${p})
    endif()
  endforeach()
  # Qt Test's report goes to a file (its stdout does not come through wine),
  # which the fixture's run shows.
  set(log ${CMAKE_BINARY_DIR}/tests/${n}.log)
  add_test(NAME ${n} COMMAND ${QVR_SH} ${fixture} run ${display_state} ${log} ${CMAKE_CROSSCOMPILING_EMULATOR}
                             $<TARGET_FILE:${n}> -o "Z:${log},txt" WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  set_tests_properties(${n} PROPERTIES FIXTURES_REQUIRED "xvfb;pg_keeper" LABELS "windows;gui" TIMEOUT 300
                       ENVIRONMENT "QT_QPA_PLATFORM=windows;QT_PLUGIN_PATH=${plugins};QVR_PG_KEEPER=${QVR_PG_KEEPER_STATE}")
endforeach()
