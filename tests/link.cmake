halvor_test(test_link SOURCES link_test.cpp LIBS halvor_link)
halvor_test(test_link_hidapi SOURCES hidapi_backend_test.cpp LIBS halvor_link_hidapi)

# The real backend's code linked against a scripted fake of hidapi's
# functions. The fake defines those functions itself, so it is a program of
# its own: never linked together with the real library.
add_library(halvor_fake_hidapi STATIC fake_hidapi/fake_hidapi.cpp)
target_include_directories(halvor_fake_hidapi PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/fake_hidapi)
halvor_test(test_link_hidapi_fake SOURCES hidapi_fake_test.cpp udev_watcher_test.cpp
  LIBS halvor_link_hidapi_code halvor_fake_hidapi)
