# What a Windows build takes from the Linux machine it is built on, without
# putting Linux's /usr/include on the cross compiler's path: the header-only
# libraries through a folder that links to their own folders alone, and
# GoogleTest built for the target from its sources. A build on Windows
# itself (MSYS2's mingw-w64 packages) finds them as on Linux.
if(NOT CMAKE_CROSSCOMPILING)
  if(HALVOR_BUILD_TESTS)
    find_package(GTest REQUIRED)
  endif()
  return()
endif()
set(halvor_staged_include ${PROJECT_BINARY_DIR}/staged-include)
file(MAKE_DIRECTORY ${halvor_staged_include})
foreach(folder CLI nlohmann)
  if(NOT EXISTS /usr/include/${folder})
    message(FATAL_ERROR "/usr/include/${folder} is missing: scripts/packages-windows.txt lists its package")
  endif()
  file(CREATE_LINK /usr/include/${folder} ${halvor_staged_include}/${folder} SYMBOLIC)
endforeach()
add_library(halvor_staged_headers INTERFACE)
target_include_directories(halvor_staged_headers SYSTEM INTERFACE ${halvor_staged_include})
add_library(CLI11::CLI11 ALIAS halvor_staged_headers)
add_library(nlohmann_json::nlohmann_json ALIAS halvor_staged_headers)

if(HALVOR_BUILD_TESTS)
  # Its own CMake files name the targets GTest::gtest_main and GTest::gmock.
  add_subdirectory(/usr/src/googletest ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endif()
