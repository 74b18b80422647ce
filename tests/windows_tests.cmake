# The Qt-free tests built for Windows with mingw-w64 and run under wine (the
# windows preset). GoogleTest comes from its sources (cmake/windows_deps.cmake).
# Each program is one test: a wine start costs more than most test cases.
# halvor-cli.exe itself is held to the CLI's promises by the native test_cli,
# at the end of this file.

# Cases that cannot hold on Windows, each with why:
# - HexFile.RefusesWhatIsNoRegularFileAtOnce: a FIFO (mkfifo), which Windows has not.
# - HexFile.AHandleIsReadByWhatItIs: pipes and terminals as POSIX descriptors.
set(halvor_windows_skip
  "HexFile.RefusesWhatIsNoRegularFileAtOnce:HexFile.AHandleIsReadByWhatItIs")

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
halvor_windows_test(test_cli_units SOURCES cli_printable_test.cpp cli_status_test.cpp
  audit_log_test.cpp cli_wide_text_test.cpp cli_results_test.cpp LIBS halvor_cli)
target_compile_definitions(test_cli_units PRIVATE HALVOR_SOURCE_DIR="${PROJECT_SOURCE_DIR}")

# The Windows HID backend against a scripted fake of the system's calls, and
# wine's own for "no device"; the console control handler.
halvor_windows_test(test_link_windows SOURCES win_hid_backend_test.cpp LIBS halvor_link_system)
halvor_windows_test(test_cli_windows SOURCES console_events_test.cpp LIBS halvor_cli)

# What the Windows backend shows of a real device leaving, for ./test
# --devices, which runs it under wine against a virtual board; it needs a
# device, so ctest does not run it.
add_executable(halvor-removal-probe devices/removal_probe.cpp)
target_link_libraries(halvor-removal-probe PRIVATE halvor_link_system halvor_protocol)

# The rest holds for a cross build from Linux alone: it takes the format
# fixtures and test_cli from the native build beside it (the default preset's,
# which scripts/test-windows.sh builds first).
if(NOT CMAKE_CROSSCOMPILING)
  return()
endif()
set(HALVOR_NATIVE_BUILD ${PROJECT_SOURCE_DIR}/build CACHE PATH
    "The native build whose format fixtures and test_cli the Windows tests use")

# The ELF, S-record and raw binary readers, the fixtures among their cases
# being the executables that GNU ld links for the native build (made with its
# test_cli).
halvor_windows_test(test_hex_formats
  SOURCES hex_elf_test.cpp hex_srec_test.cpp hex_input_test.cpp hex_objcopy_test.cpp
  LIBS halvor_hex)
target_compile_definitions(test_hex_formats
  PRIVATE HALVOR_FORMAT_FIXTURES="${HALVOR_NATIVE_BUILD}/tests/format_fixtures")

# halvor-cli.exe as a script runs it: the native test_cli with the program
# under test a script that starts the exe under wine. The shell around it
# stays Linux's (redirections, pipes, timeout, SIGINT, which wine turns into
# the console's Ctrl-C: the tests signal the program's process group, as a
# terminal does, since wine runs the program as a process of its own beside
# the one started); the unix paths it is given reach it through wine's Z:
# drive. In shards, which ctest -j2 runs beside the other programs.
set(halvor_cli_under_wine ${CMAKE_CURRENT_BINARY_DIR}/halvor-cli-wine.sh)
file(GENERATE OUTPUT ${halvor_cli_under_wine}
  CONTENT "#!/bin/sh\nexec '${CMAKE_CROSSCOMPILING_EMULATOR}' '$<TARGET_FILE:halvor-cli>' \"$@\"\n"
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
    WORLD_EXECUTE)

# Its cases that cannot hold for the Windows program, each with why:
# - Cli.ListAndDoctorForms: doctor's advice differs on Windows (no udev rule).
# - Cli.DoctorFromAnInstallNamesTheInstalledRule: runs a copy of the Linux
#   build from an install tree with its udev rule; advice differs on Windows.
# - Cli/SignalTest.*/*Term*, StationWait.ForeverEndsWithTheSignal, and the
#   Term and Hup cases of Cli/WatchSignalTest and Cli/CliStdinSignal: SIGTERM,
#   which wine does not turn into a console event but ends the process at
#   once; Windows' own ending (the close event) is test_cli_windows's.
# - Cli/SignalTest.*/ Hup, Quit, Alrm, Usr1, Xcpu, Segv: the other signals of
#   Linux, which have no console event on Windows (wine ends the process).
# - CliRecords.AnAuditFileOnAPipeOrADeviceTakesTheRecord: Windows takes only a
#   file as the audit file and refuses a pipe or a device before the run, as
#   CliRecords.AnAuditFileThatCannotTakeARecordIsRefusedBeforeTheRun holds.
# - CliRecords.ALinkToAnOutputNotMadeYetIsThatOutput: a symbolic link of
#   Linux's to a file not made yet, which wine shows a Windows program as no
#   link at all.
# - CliRecords.AllStandardStreamsClosedNeverReachTheAuditFile: with both of
#   a Linux shell's output descriptors closed, wine itself fails the program
#   (a Windows program is never started with descriptors; one closed is
#   AClosedStandardStreamNeverReachesTheAuditFile's, which holds there).
# - CliUsage.ControlCharactersInAFilesNameArePrintedEscapedInTheChecksLines:
#   a file named with a line break, which Windows cannot open.
# - CliUsage.UnwritableFlashOutStopsTheRunBeforeItStarts,
#   Station.AuditFileThatCannotBeOpenedStopsTheRunBeforeItStarts: a missing
#   folder for an output is told in the system's words, Windows' own there.
# - Station.AuditLinesFromParallelProcessesAreWholeAndAllThere and
#   StationWait.ForeverEndsWithTheSignal: the record names the firmware by its
#   absolute path, which the Windows build spells Z:\tmp\..., not /tmp/....
set(halvor_windows_cli_skip
  "Cli.ListAndDoctorForms:Cli.DoctorFromAnInstallNamesTheInstalledRule:Cli/SignalTest.*/*Term*:StationWait.ForeverEndsWithTheSignal:CliUsage.ControlCharactersInAFilesNameArePrintedEscapedInTheChecksLines:CliUsage.UnwritableFlashOutStopsTheRunBeforeItStarts:Station.AuditFileThatCannotBeOpenedStopsTheRunBeforeItStarts:Station.AuditLinesFromParallelProcessesAreWholeAndAllThere")
string(APPEND halvor_windows_cli_skip
  ":Cli/SignalTest.*/*Hup*:Cli/SignalTest.*/*Quit*:Cli/SignalTest.*/*Alrm*:Cli/SignalTest.*/*Usr1*"
  ":Cli/SignalTest.*/*Xcpu*:Cli/SignalTest.*/*Segv*:Cli/WatchSignalTest.*/Term*"
  ":Cli/WatchSignalTest.*/Hup*:Cli/CliStdinSignal.*/Term:Cli/CliStdinSignal.*/Hup"
  ":CliRecords.AnAuditFileOnAPipeOrADeviceTakesTheRecord"
  ":CliRecords.ALinkToAnOutputNotMadeYetIsThatOutput"
  ":CliRecords.AllStandardStreamsClosedNeverReachTheAuditFile")
set(halvor_cli_shards 3)
math(EXPR last_shard "${halvor_cli_shards} - 1")
foreach(shard RANGE ${last_shard})
  add_test(NAME test_cli_wine_${shard}
           COMMAND ${HALVOR_NATIVE_BUILD}/tests/test_cli --gtest_filter=-${halvor_windows_cli_skip})
  set_tests_properties(test_cli_wine_${shard} PROPERTIES ENVIRONMENT
    "HALVOR_CLI_UNDER_TEST=${halvor_cli_under_wine};GTEST_TOTAL_SHARDS=${halvor_cli_shards};GTEST_SHARD_INDEX=${shard}")
endforeach()

# --audit-syslog's Event Log entries, as wine shows them on its debug channel.
add_test(NAME event_log_wine
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/syslog/event_log_wine_test.sh
                 ${halvor_cli_under_wine} ${PROJECT_SOURCE_DIR}/examples/demo.hex)
set_tests_properties(event_log_wine PROPERTIES TIMEOUT 120)
