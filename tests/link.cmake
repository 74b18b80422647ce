halvor_test(test_link SOURCES link_test.cpp udev_rule_test.cpp LIBS halvor_link)
halvor_test(test_link_hidapi SOURCES hidapi_backend_test.cpp LIBS halvor_link_hidapi)
