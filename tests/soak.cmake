# halvor-soak: randomized program runs against the simulated bootloader. The
# short run below is part of every test pass; scripts/soak.sh runs the long one.
find_package(CLI11 CONFIG REQUIRED)
add_executable(halvor-soak soak/soak_main.cpp soak/soak_hex.cpp soak/soak_plan.cpp)
target_link_libraries(halvor-soak PRIVATE halvor_cli CLI11::CLI11)
target_include_directories(halvor-soak PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})

# Sanitizer builds run several times slower and slow the simulated clock to
# match; their first ten runs still carry every kind of fault.
set(soak_runs 40)
if(CMAKE_CXX_FLAGS MATCHES "-fsanitize")
  set(soak_runs 12)
endif()
add_test(NAME soak_short COMMAND halvor-soak --runs ${soak_runs} --seed 20250611)
set_tests_properties(soak_short PROPERTIES TIMEOUT 240)
