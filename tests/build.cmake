halvor_test(test_build SOURCES build_test.cpp LIBS halvor_protocol)
