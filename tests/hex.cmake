halvor_test(test_hex
  SOURCES hex_source_test.cpp hex_snapshot_test.cpp hex_image_test.cpp hex_fixtures_test.cpp
          hex_check_test.cpp
  LIBS halvor_hex)

# Runs the built command-line program as a user would.
halvor_test(test_cli_image SOURCES hex_cli_image_test.cpp hex_cli_check_test.cpp LIBS halvor_common)
target_compile_definitions(test_cli_image PRIVATE HALVOR_CLI_BINARY="$<TARGET_FILE:halvor-cli>")
add_dependencies(test_cli_image halvor-cli)
