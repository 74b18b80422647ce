# The Qt-free tests of the core, built with emscripten and run under node
# (the web-tests preset). GoogleTest is built from its sources here, for
# WebAssembly; each program is one test, since a node start per test case
# would cost more than the cases themselves.
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

# Cases that need what node does not give a WebAssembly program: a FIFO (no
# mkfifo); a file read through its descriptor after it was unlinked (node's
# file system bridge looks a descriptor's file up by its path); and file times
# that follow each write of another thread, which the rule for a file being
# rewritten while it is read waits on (the page never reads through a file
# system: it takes the chosen file's bytes whole); standard input's pipes and
# terminals (the page has no standard input, and the pipes of the file
# system bridge are not the kernel's: a handle on one cannot be opened).
set(halvor_web_skip
  "HexFile.RefusesWhatIsNoRegularFileAtOnce:HexSnapshot.ANewSnapshotPicksUpTheFileHoweverItWasRebuilt:HexFile.AFileRewrittenInPlaceIsReadAsOneVersionOrRefused:HexFile.AFileThatKeepsChangingIsRefused:HexFile.AHandleIsReadByWhatItIs:HexFile.ACancelEndsAReadThatWaits")

function(halvor_web_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} gtest_main gmock)
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_definitions(${name} PRIVATE HALVOR_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/data")
  add_test(NAME ${name} COMMAND ${name} --gtest_filter=-${halvor_web_skip})
endfunction()

function(halvor_core_test name)
  halvor_web_test(${name} ${ARGN})
endfunction()
include(core_tests.cmake)
