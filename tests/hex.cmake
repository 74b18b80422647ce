halvor_test(test_hex
  SOURCES hex_source_test.cpp
  LIBS halvor_hex)
