# Runs the built halvor-cli as a script would, against the simulated device.
halvor_test(test_cli SOURCES cli_test.cpp LIBS halvor_common)
target_compile_definitions(test_cli PRIVATE HALVOR_CLI_BINARY="$<TARGET_FILE:halvor-cli>")
add_dependencies(test_cli halvor-cli)
