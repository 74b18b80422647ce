# The Qt-free tests built for Windows with mingw-w64 and run under wine (the
# windows preset). GoogleTest comes from its sources (cmake/windows_deps.cmake).
# Each program is one test: a wine start costs more than most test cases.

# Cases that cannot hold on Windows, each with why:
# - HexFile.RefusesWhatIsNoRegularFileAtOnce: a FIFO (mkfifo), which Windows has not.
# - HexFile.AHandleIsReadByWhatItIs: pipes and terminals as POSIX descriptors.
# - Clock.UntilTickEndsOnTheTicksEdge: under wine a sleep_for can end a
#   fraction of a millisecond before the steady clock shows the tick (its
#   waits are not timed on the clock steady_clock reads); not seen on Linux.
# - SimBackend.UsbTiming_ReportsTakeAMillisecondAndEraseTakesTime: the same
#   short sleeps, of a millisecond a report, end early under wine.
# - RunFile.AFileRebuiltBetweenRunsIsWhatTheNextRunSends: a new file renamed
#   over the loaded one; Windows refuses to replace a file that a handle
#   holds open (the loaded file's), so this rebuild fails there.
set(halvor_windows_skip
  "RunFile.AFileRebuiltBetweenRunsIsWhatTheNextRunSends:HexFile.RefusesWhatIsNoRegularFileAtOnce:HexFile.AHandleIsReadByWhatItIs:Clock.UntilTickEndsOnTheTicksEdge:SimBackend.UsbTiming_ReportsTakeAMillisecondAndEraseTakesTime")

# Whole files of cases built on POSIX calls alone, left out of their programs:
# - hex_snapshot_test.cpp: files rewritten by a forked child, pipes and FIFOs.
# - udev_rule_test.cpp: where the udev rule lies (Linux install paths, symbolic
#   links); Windows has no udev and needs no rule.
set(halvor_windows_posix_sources hex_snapshot_test.cpp udev_rule_test.cpp)

function(halvor_windows_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  list(REMOVE_ITEM T_SOURCES ${halvor_windows_posix_sources})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest_main GTest::gmock)
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_definitions(${name} PRIVATE HALVOR_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/data")
  add_test(NAME ${name} COMMAND ${name} --gtest_filter=-${halvor_windows_skip})
endfunction()

function(halvor_core_test name)
  halvor_windows_test(${name} ${ARGN})
endfunction()
include(core_tests.cmake)

# Whole program runs against the simulated bootloader, in-process.
halvor_windows_test(test_end_to_end
  SOURCES end_to_end_test.cpp run_file_test.cpp mismatch_run_test.cpp run_end_test.cpp
    run_one_file_test.cpp erase_start_test.cpp
  LIBS halvor_cli)
target_compile_definitions(test_end_to_end PRIVATE HALVOR_EXAMPLES="${PROJECT_SOURCE_DIR}/examples")
halvor_windows_test(test_cli_units SOURCES cli_printable_test.cpp cli_status_test.cpp LIBS halvor_cli)

# The Windows HID backend against a scripted fake of the system's calls, and
# wine's own for "no device"; the console control handler.
halvor_windows_test(test_link_windows SOURCES win_hid_backend_test.cpp LIBS halvor_link_system)
halvor_windows_test(test_cli_windows SOURCES console_events_test.cpp LIBS halvor_cli)
