halvor_test(test_engine SOURCES engine_test.cpp LIBS halvor_protocol)
halvor_test(test_engine_sim SOURCES engine_sim_test.cpp LIBS halvor_cli)
