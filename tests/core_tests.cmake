# The test programs of the Qt-free core (common/, hex/, link/, protocol/,
# sim/), built for every platform the core runs on: natively here, and under
# node for the browser (web_tests.cmake). Each platform says what
# halvor_core_test(NAME SOURCES ... LIBS ...) makes of one.

halvor_core_test(test_common SOURCES common_test.cpp LIBS halvor_common)
halvor_core_test(test_hex
  SOURCES hex_source_test.cpp hex_snapshot_test.cpp hex_image_test.cpp hex_fixtures_test.cpp
          hex_check_test.cpp hex_expected_sha256_test.cpp
  LIBS halvor_hex)
halvor_core_test(test_link SOURCES link_test.cpp udev_rule_test.cpp LIBS halvor_link)
halvor_core_test(test_frame SOURCES frame_test.cpp LIBS halvor_protocol)
halvor_core_test(test_request_builder SOURCES request_builder_test.cpp LIBS halvor_protocol)
# The worker against a device whose replies the test writes.
halvor_core_test(test_worker SOURCES worker_test.cpp LIBS halvor_protocol)
# The session's decisions and the driver that runs a session to its end.
halvor_core_test(test_session SOURCES session_test.cpp mismatch_search_test.cpp
  LIBS halvor_protocol halvor_sim)
halvor_core_test(test_sim SOURCES sim_test.cpp sim_fault_test.cpp sim_devices_test.cpp
  sim_devices_engine_test.cpp LIBS halvor_sim halvor_protocol)
# The operator's workflow, every window's, in both ways a window runs it.
halvor_core_test(test_workflow SOURCES workflow_test.cpp workflow_rig.cpp
  LIBS halvor_workflow halvor_sim)
target_compile_definitions(test_workflow PRIVATE HALVOR_EXAMPLES="${PROJECT_SOURCE_DIR}/examples")
