halvor_test(test_hex
  SOURCES hex_source_test.cpp hex_image_test.cpp hex_fixtures_test.cpp
  LIBS halvor_hex)
