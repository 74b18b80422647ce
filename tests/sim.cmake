halvor_test(test_sim SOURCES sim_test.cpp sim_fault_test.cpp sim_devices_test.cpp LIBS halvor_sim halvor_link halvor_protocol)
